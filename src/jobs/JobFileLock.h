#pragma once

#include "platform/FileLock.h"

#include <QString>

#include <chrono>

// An advisory lock that programs changing one job file take from its load to
// its save, so that one's changes never overwrite another's. It is held on a
// side file "<job file>.lock" rather than on the job file, since a save puts
// a new file in the job file's place. The lock goes with its holder: on
// Release, on destruction, and when the process ends in any way.
class JobFileLock {
public:
    enum class Result { Locked, Busy, Failed };

    explicit JobFileLock(const QString& jobFilePath);
    ~JobFileLock();
    JobFileLock(const JobFileLock&) = delete;
    JobFileLock& operator=(const JobFileLock&) = delete;

    // Beside the file a link points to, where the save writes.
    static QString LockFilePathFor(const QString& jobFilePath);

    // Waits up to timeout while another holds the lock: Busy when it still does.
    Result Acquire(std::chrono::milliseconds timeout);
    Result TryAcquire();
    void Release();

    bool IsHeld() const;
    QString LockFilePath() const;
    // Why the last attempt gave Busy or Failed.
    QString ErrorString() const;

private:
    QString LockPath;
    FileLock Lock;
    QString Error;
};
