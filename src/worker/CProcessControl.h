#pragma once

#include "ftp/CancelToken.h"
#include "jobs/JobTable.h"
#include "sync/FtpSyncEngine.h"
#include "worker/JobRunner.h"

#include <condition_variable>
#include <mutex>
#include <thread>

class RunEvents;

// The sync worker: a thread with an engine of its own that runs a pass over
// the job table at start and then every three seconds, running each due job
// to its end, one at a time. Each run has its own cancel token and takes the
// settings the source gives as it starts.
class CProcessControl {
public:
    static constexpr int TickMilliseconds = 3'000;

    CProcessControl(JobTable& table, RunEvents* events, RunSettingsSource settings);
    ~CProcessControl();
    CProcessControl(const CProcessControl&) = delete;
    CProcessControl& operator=(const CProcessControl&) = delete;

    // The period of the passes; TickMilliseconds unless a test wants another.
    void SetTickMilliseconds(int milliseconds);
    void Start();
    // Ends the worker: no new pass starts, the running transfer is broken
    // off and the thread is joined.
    void Stop();
    bool IsRunning() const;
    // A job was made due: run a pass as soon as its time has come, without
    // waiting for the tick.
    void WakeUp();
    // Cancels the run under way, if any; the worker goes on with the next job.
    void CancelCurrentRun();

    // One pass over the table, on the calling thread; a pass already under
    // way on another thread makes this one return at once.
    void CheckSchedule();

private:
    void Run();

    JobTable& Table;
    RunEvents* Events;
    const RunSettingsSource Settings;
    FtpSyncEngine Engine;
    std::thread Thread;
    std::mutex Lock;
    std::condition_variable Wake;
    bool StopRequested = false;
    bool WakeRequested = false;
    int Tick = TickMilliseconds;
    CancelTokenPtr CurrentRun;
    std::mutex PassLock;
};
