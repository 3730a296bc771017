#pragma once

#include "core/CoreEvents.h"

#include <QString>

#include <mutex>

class JobTable;
class SdNotify;
class ServiceJournal;

// The service's view of the runs: the manager's status line shows the job
// running and its last status text, or the last result and the next run; every result goes to
// the journal.
// Called on the worker's thread and, for ShowIdle, on the service's own.
class ServiceStatusEvents : public CoreEvents {
public:
    // journal may be null.
    ServiceStatusEvents(SdNotify& notify, ServiceJournal* journal);

    void SetTable(const JobTable* table);
    // The status between runs; kept while a run is under way.
    void ShowIdle();

    void StatusPosted(int slot, const QString& text) override;
    void RunStarted(int slot) override;
    void RunFinished(int slot, const RunOutcome& outcome) override;

    // The next run among the enabled jobs, or that none is enabled. A job
    // that just finished and has no next run yet is due an interval from now.
    static QString IdleText(const JobTable& table, int finishedSlot = -1);

private:
    QString RemoteDirOf(int slot) const;
    void ShowIdleLocked(int finishedSlot);

    SdNotify& Notify;
    ServiceJournal* Journal;
    const JobTable* Table = nullptr;
    std::mutex Lock;
    int RunningSlot = -1;
    QString RunningRemoteDir;
    QString LastResult;
};
