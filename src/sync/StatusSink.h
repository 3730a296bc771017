#pragma once

#include <QString>

// Where a run's news goes: the window posts a status message for the job's
// row, the command-line companion prints it.
class StatusSink {
public:
    virtual ~StatusSink() = default;

    // A status text was stored in the job of this slot.
    virtual void StatusPosted(int slot, const QString& text) = 0;
    // Bytes of the file being fetched or sent so far.
    virtual void TransferProgress(const QString& name, qint64 done, qint64 total)
    {
        Q_UNUSED(name);
        Q_UNUSED(done);
        Q_UNUSED(total);
    }
    // In a dry run: what would be fetched or sent, and why.
    virtual void WouldTransfer(const QString& path, const QString& reason)
    {
        Q_UNUSED(path);
        Q_UNUSED(reason);
    }
};
