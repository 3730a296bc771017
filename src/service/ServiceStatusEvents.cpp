/*
 * Turns run events into status lines for the manager and result entries for the journal.
 * RunStarted notes the slot and its remote folder, StatusPosted reports progress under that name,
 * and RunFinished logs the outcome and keeps it as LastResult, shown beside the next run. One
 * mutex guards the table pointer and the run state across threads.
 */
#include "service/ServiceStatusEvents.h"

#include "jobs/JobTable.h"
#include "service/SdNotify.h"
#include "service/ServiceJournal.h"
#include "service/ServiceText.h"

#include <QDateTime>

ServiceStatusEvents::ServiceStatusEvents(SdNotify& notify, ServiceJournal* journal)
    : Notify(notify)
    , Journal(journal)
{
}

void ServiceStatusEvents::SetTable(const JobTable* table)
{
    std::lock_guard locker(Lock);
    Table = table;
}

void ServiceStatusEvents::ShowIdle()
{
    std::lock_guard locker(Lock);
    if (RunningSlot == -1)
        ShowIdleLocked(-1);
}

// The caller must already hold Lock; std::mutex is not recursive, so it cannot be taken again
// here.
void ServiceStatusEvents::ShowIdleLocked(int finishedSlot)
{
    if (Table == nullptr)
        return;
    const QString next = IdleText(*Table, finishedSlot);
    Notify.Status(LastResult.isEmpty() ? next : LastResult + QStringLiteral(" | ") + next);
}

void ServiceStatusEvents::StatusPosted(int slot, const QString& text)
{
    std::lock_guard locker(Lock);
    // The folder noted at the start names the running job, even if its table entry changes
    // meanwhile.
    const QString remoteDir = slot == RunningSlot ? RunningRemoteDir : RemoteDirOf(slot);
    Notify.Status(JobLine(slot, remoteDir, text));
}

void ServiceStatusEvents::RunStarted(int slot)
{
    std::lock_guard locker(Lock);
    RunningSlot = slot;
    RunningRemoteDir = RemoteDirOf(slot);
}

void ServiceStatusEvents::RunFinished(int slot, const RunOutcome& outcome)
{
    std::lock_guard locker(Lock);
    const QString remoteDir = slot == RunningSlot ? RunningRemoteDir : RemoteDirOf(slot);
    if (Journal != nullptr)
        Journal->LogRunResult(slot, remoteDir, outcome);
    LastResult = JobLine(slot, remoteDir, RunOutcomeText(outcome));
    RunningSlot = -1;
    RunningRemoteDir.clear();
    ShowIdleLocked(slot);
}

QString ServiceStatusEvents::IdleText(const JobTable& table, int finishedSlot)
{
    const qint64 now = table.Now();
    int nextSlot = -1;
    SyncJob next;
    qint64 nextRun = 0;
    for (int slot = 0; slot < JobTable::MaxJobs; ++slot) {
        const SyncJob job = table.Slot(slot);
        if (!job.IsInUse() || !job.Enabled)
            continue;
        // With now at 1000 and an interval of 60, the finished job counts as due at 1060; a 0 in
        // another slot stays 0 and sorts ahead of later times.
        const qint64 runAt = job.NextRun == 0 && slot == finishedSlot ? now + job.TmInterVal : job.NextRun;
        // The strict comparison lets the lower slot win a tie.
        if (nextSlot == -1 || runAt < nextRun) {
            nextSlot = slot;
            next = job;
            nextRun = runAt;
        }
    }
    if (nextSlot == -1)
        return QStringLiteral("没有已启用的任务");
    // A run time already past, 0 included, is shown as the current time.
    const QString when = QDateTime::fromSecsSinceEpoch(qMax(nextRun, now)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return JobLine(nextSlot, next.RemoteDir, QStringLiteral("下次同步 ") + when);
}

QString ServiceStatusEvents::RemoteDirOf(int slot) const
{
    return Table != nullptr && JobTable::IsValidIndex(slot) ? Table->Slot(slot).RemoteDir : QString();
}
