/*
 * Each override takes the same lock and holds it while the target runs, so a slow target makes the
 * other connections wait. With a null target the news is dropped. The mutex is not recursive, so a
 * target must not call back into this object from within a call.
 */
#pragma once

#include "sync/StatusSink.h"

#include <mutex>

// Passes a run's news on to a sink one call at a time, whichever of the
// run's connections it comes from.
class SerializedSink : public StatusSink {
public:
    // The target is not owned and must outlive this object.
    explicit SerializedSink(StatusSink* sink)
        : Target(sink)
    {
    }

    void StatusPosted(int slot, const QString& text) override
    {
        const std::lock_guard<std::mutex> locker(Lock);
        if (Target != nullptr)
            Target->StatusPosted(slot, text);
    }
    void TransferProgress(int slot, const QString& name, qint64 done, qint64 total) override
    {
        const std::lock_guard<std::mutex> locker(Lock);
        if (Target != nullptr)
            Target->TransferProgress(slot, name, done, total);
    }
    void WouldTransfer(int slot, const QString& path, const QString& reason) override
    {
        const std::lock_guard<std::mutex> locker(Lock);
        if (Target != nullptr)
            Target->WouldTransfer(slot, path, reason);
    }

    void Excluded(int slot, const QString& path, const QString& pattern) override
    {
        const std::lock_guard<std::mutex> locker(Lock);
        if (Target != nullptr)
            Target->Excluded(slot, path, pattern);
    }
    void TransferRate(int slot, qint64 bytesPerSecond) override
    {
        const std::lock_guard<std::mutex> locker(Lock);
        if (Target != nullptr)
            Target->TransferRate(slot, bytesPerSecond);
    }

private:
    StatusSink* const Target;
    // One lock for all kinds of news, so a rate cannot arrive while a status text is still being
    // handled.
    std::mutex Lock;
};
