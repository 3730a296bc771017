#pragma once

#include <QString>

// Where a run's news goes as it happens; the run itself never writes the job table.
class StatusSink {
public:
    virtual ~StatusSink() = default;

    // A status text for the job of this slot.
    virtual void StatusPosted(int slot, const QString& text) = 0;
    // Bytes of the file being fetched or sent so far.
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
    // In a dry run: an entry the job's filters leave out, and the pattern that does.
    virtual void Excluded(int slot, const QString& path, const QString& pattern)
    {
        Q_UNUSED(slot);
        Q_UNUSED(path);
        Q_UNUSED(pattern);
    }
    // About once a second while files move: the bytes a second of all of the run's connections together.
    virtual void TransferRate(int slot, qint64 bytesPerSecond)
    {
        Q_UNUSED(slot);
        Q_UNUSED(bytesPerSecond);
    }
};
