#pragma once

#include "sync/RunOutcome.h"

#include <QString>

// The news of runs, as the core hands it out. Called on the thread that runs
// the job (the worker's, or the caller's for RunJobHere): a window posts it
// on to its own thread, the companion prints it.
class CoreEvents {
public:
    virtual ~CoreEvents() = default;

    // A status text was stored in the job of this slot.
    virtual void StatusPosted(int slot, const QString& text) = 0;
    // Bytes of the file being fetched or sent so far; total -1 when unknown.
    virtual void TransferProgress(int slot, const QString& name, qint64 done, qint64 total)
    {
        Q_UNUSED(slot);
        Q_UNUSED(name);
        Q_UNUSED(done);
        Q_UNUSED(total);
    }
    // In a dry run: what would be fetched or sent, and why.
    virtual void WouldTransfer(int slot, const QString& path, const QString& reason)
    {
        Q_UNUSED(slot);
        Q_UNUSED(path);
        Q_UNUSED(reason);
    }
    // A run began, and a run ended with its outcome (its result text is
    // already the job's status text).
    virtual void RunStarted(int slot) { Q_UNUSED(slot); }
    virtual void RunFinished(int slot, const RunOutcome& outcome)
    {
        Q_UNUSED(slot);
        Q_UNUSED(outcome);
    }
};
