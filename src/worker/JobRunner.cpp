/*
 * Takes a job from its slot through the engine and writes the news back to the table. RunIfDue and
 * RunNow both hold a JobRunLock around Run, which wraps the engine call in a TableStatusWriter and
 * then stores the outcome text; RunIfDue also takes the job before and calls FinishRun after. The
 * generation read with the job accompanies the table writes, which ties them to that job.
 */
#include "worker/JobRunner.h"

#include "sync/FtpSyncEngine.h"
#include "sync/RunEvents.h"
#include "worker/JobRunLock.h"

namespace {

// Stores each status text in the job it belongs to and passes it on; a job
// replaced or deleted meanwhile keeps its own texts.
class TableStatusWriter : public StatusSink {
public:
    TableStatusWriter(JobTable& table, quint64 generation, RunEvents* events)
        : Table(table)
        , Generation(generation)
        , Events(events)
    {
    }

    void StatusPosted(int slot, const QString& text) override
    {
        // A text the table does not accept is not passed on either, so listeners hear no news of a
        // job that has left the slot.
        if (Table.StoreStatusText(slot, Generation, text) && Events != nullptr)
            Events->StatusPosted(slot, text);
    }
    void TransferProgress(int slot, const QString& name, qint64 done, qint64 total) override
    {
        if (Events != nullptr)
            Events->TransferProgress(slot, name, done, total);
    }
    void WouldTransfer(int slot, const QString& path, const QString& reason) override
    {
        if (Events != nullptr)
            Events->WouldTransfer(slot, path, reason);
    }
    void Excluded(int slot, const QString& path, const QString& pattern) override
    {
        if (Events != nullptr)
            Events->Excluded(slot, path, pattern);
    }
    void TransferRate(int slot, qint64 bytesPerSecond) override
    {
        if (Events != nullptr)
            Events->TransferRate(slot, bytesPerSecond);
    }

private:
    JobTable& Table;
    const quint64 Generation;
    RunEvents* Events;
};

} // namespace

JobRunner::JobRunner(JobTable& table, FtpSyncEngine& engine, RunSettingsSource settings, RunEvents* events)
    : Table(table)
    , Engine(engine)
    , Settings(std::move(settings))
    , Events(events)
{
}

std::optional<RunOutcome> JobRunner::RunIfDue(int slot, const CancelTokenPtr& cancel)
{
    const SyncJob candidate = Table.Slot(slot);
    // This first check spares the lock file for jobs that are not due; TakeIfDue below decides
    // again once the lock is held.
    if (!Table.IsDue(slot))
        return std::nullopt;
    JobRunLock lock;
    if (!lock.TryTake(candidate))
        return std::nullopt;
    const std::optional<JobTable::TakenJob> job = Table.TakeIfDue(slot);
    if (!job)
        return std::nullopt;
    const RunOutcome outcome = Run(*job, cancel, false);
    Table.FinishRun(slot, job->Generation);
    return outcome;
}

std::optional<RunOutcome> JobRunner::RunNow(int slot, const CancelTokenPtr& cancel, bool dryRun)
{
    // Braced values are evaluated left to right, so the generation is read before the job it is to
    // stand for.
    const JobTable::TakenJob job {slot, Table.Generation(slot), Table.Slot(slot)};
    if (!job.Job.IsInUse())
        return std::nullopt;
    // The lock lives until the function returns and so covers the whole run.
    JobRunLock lock;
    if (!lock.TryTake(job.Job))
        return std::nullopt;
    return Run(job, cancel, dryRun);
}

RunOutcome JobRunner::Run(const JobTable::TakenJob& job, const CancelTokenPtr& cancel, bool dryRun)
{
    if (Events != nullptr)
        Events->RunStarted(job.Index);
    TableStatusWriter writer(Table, job.Generation, Events);
    const RunOutcome outcome = Engine.RunJob(job, Settings(), &writer, cancel, dryRun);
    Table.StoreStatusText(job.Index, job.Generation, RunOutcomeText(outcome));
    if (Events != nullptr)
        Events->RunFinished(job.Index, outcome);
    return outcome;
}
