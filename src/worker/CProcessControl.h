#pragma once

#include "jobs/JobTable.h"
#include "sync/FtpSyncEngine.h"

#include <condition_variable>
#include <mutex>
#include <thread>

class StatusSink;

// The sync worker: a thread with an engine of its own that runs a pass over
// the job table at start and then every three seconds, running each due job
// to its end, one at a time.
class CProcessControl {
public:
    static constexpr int TickMilliseconds = 3'000;

    CProcessControl(JobTable& table, StatusSink* sink);
    ~CProcessControl();
    CProcessControl(const CProcessControl&) = delete;
    CProcessControl& operator=(const CProcessControl&) = delete;

    void Start();
    // Ends the worker: no new pass starts, the running transfer is broken
    // off and the thread is joined.
    void Stop();

    // One pass over the table, on the calling thread.
    void CheckSchedule();

    FtpSyncEngine Engine;

private:
    void Run();

    JobTable& Table;
    std::thread Thread;
    std::mutex Lock;
    std::condition_variable Wake;
    bool StopRequested = false;
    bool CheckingSchedule = false;
};
