#pragma once

#include "jobs/SyncJob.h"
#include "platform/FileLock.h"

#include <QString>

// Keeps one job from running in two processes at once: an advisory lock on a
// file named after the job's identity, in the runtime folder of this user
// and, where the service made it, in the system's. Only accounts that may
// write in a folder can hold a lock there.
class JobRunLock {
public:

    // False when another process runs the job; never waits.
    bool TryTake(const SyncJob& job);
    void Release();

    // The lock file's name for a job: the same for every process.
    static QString FileName(const SyncJob& job);
    // Where this process keeps its lock files; tests set TARNWELL_RUNTIME_DIR.
    static QStringList Folders();
    // Root (the service, at its start) gives its folder and the lock files in
    // it to the group that shares the machine's job file, where that exists.
    static void ShareSystemFolder();

private:
    static FileLock::Result Lock(const QString& folder, const QString& name, bool ownFolder, FileLock& lock);

    FileLock Locks[2];
};
