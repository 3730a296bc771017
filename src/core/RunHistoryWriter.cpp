/*
 * Listens to the events of runs, builds a record for each running slot and appends it to the
 * history when the run ends. Events are passed on to a further listener, if there is one. Runs
 * holds the unfinished records by slot and is touched only under Lock, which is released before
 * anything is forwarded, so a slow listener cannot hold up other runs.
 */
#include "core/RunHistoryWriter.h"

#include "jobs/JobTable.h"

RunHistoryWriter::RunHistoryWriter(RunHistory& history, const JobTable& table, RunEvents* forward)
    : History(history)
    , Table(table)
    , Forward(forward)
{
}

void RunHistoryWriter::RunStarted(int slot)
{
    // The run has taken its job: the slot holds the job that runs.
    const SyncJob job = Table.Slot(slot);
    Running running;
    running.Record.Host = job.Host;
    running.Record.RemoteDir = job.RemoteDir;
    running.Record.LocalDir = job.LocalDir;
    running.Record.Started = Table.Now();
    {
        std::lock_guard<std::mutex> locker(Lock);
        Runs.insert(slot, running);
    }
    if (Forward != nullptr)
        Forward->RunStarted(slot);
}

void RunHistoryWriter::StatusPosted(int slot, const QString& text)
{
    if (Forward != nullptr)
        Forward->StatusPosted(slot, text);
}

void RunHistoryWriter::TransferProgress(int slot, const QString& name, qint64 done, qint64 total)
{
    {
        std::lock_guard<std::mutex> locker(Lock);
        const auto run = Runs.find(slot);
        if (run != Runs.end()) {
            // A retry reports the same file again: it counts once, as far as it got.
            const qint64 furthest = qMax(done, run->Unfinished.value(name));
            // With reports of 200, 100 and then 500 of 500 bytes, Unfinished holds 200 twice, and
            // at the end 500 is added to Bytes once.
            if (done == total) {
                run->Unfinished.remove(name);
                run->Record.Bytes += furthest;
            } else {
                run->Unfinished.insert(name, furthest);
            }
        }
    }
    if (Forward != nullptr)
        Forward->TransferProgress(slot, name, done, total);
}

void RunHistoryWriter::WouldTransfer(int slot, const QString& path, const QString& reason)
{
    if (Forward != nullptr)
        Forward->WouldTransfer(slot, path, reason);
}

void RunHistoryWriter::RunFinished(int slot, const RunOutcome& outcome)
{
    Running running;
    {
        std::lock_guard<std::mutex> locker(Lock);
        // take() also removes the entry, so the slot is free for its next run.
        running = Runs.take(slot);
    }
    RunRecord& record = running.Record;
    record.Ended = Table.Now();
    record.Outcome = outcome;
    // Files that never reached their total still count with the bytes they got to.
    for (const qint64 bytes : std::as_const(running.Unfinished))
        record.Bytes += bytes;
    // A history that cannot be written costs the run nothing.
    History.Append(record);
    if (Forward != nullptr)
        Forward->RunFinished(slot, outcome);
}
