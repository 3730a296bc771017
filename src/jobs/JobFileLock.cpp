/*
 * Fixes the lock file's path at construction, then drives one FileLock on it and turns each
 * outcome into a Result with a message for the user. A successful Acquire clears the message, and
 * Release leaves it alone.
 */
#include "jobs/JobFileLock.h"

#include "platform/LinkedFile.h"
#include "platform/NewFileMode.h"
#include "platform/SystemErrorText.h"

JobFileLock::JobFileLock(const QString& jobFilePath)
    : LockPath(LockFilePathFor(jobFilePath))
{
}

JobFileLock::~JobFileLock()
{
    Release();
}

QString JobFileLock::LockFilePathFor(const QString& jobFilePath)
{
    // No job file gives no lock path, not a stray ".lock"; Acquire then answers Failed.
    if (jobFilePath.isEmpty())
        return {};
    // Beside the file a save replaces; a link whose save is refused keeps its lock beside itself.
    return LinkedFile::Resolve(jobFilePath).Target + QStringLiteral(".lock");
}

JobFileLock::Result JobFileLock::TryAcquire()
{
    return Acquire(std::chrono::milliseconds(0));
}

JobFileLock::Result JobFileLock::Acquire(std::chrono::milliseconds timeout)
{
    // Acquisitions are not counted: a second Acquire by the holder returns Locked at once, and a
    // single Release ends them all.
    if (Lock.IsHeld())
        return Result::Locked;
    if (LockPath.isEmpty()) {
        Error = QStringLiteral("there is no job file to lock");
        return Result::Failed;
    }
    switch (Lock.Acquire(LockPath, NewFileMode(LockPath), timeout)) {
    case FileLock::Result::Locked:
        Error.clear();
        return Result::Locked;
    case FileLock::Result::Busy:
        Error = QStringLiteral("the job file is in use by another program (%1 is locked)").arg(LockPath);
        return Result::Busy;
    case FileLock::Result::OpenFailed:
        Error = QStringLiteral("cannot open the lock file %1: %2").arg(LockPath, SystemErrorText(Lock.ErrorNumber()));
        return Result::Failed;
    // Leaves the switch for the message below, which reports the system's error for a file that
    // opened but could not be locked.
    case FileLock::Result::LockFailed:
        break;
    }
    Error = QStringLiteral("cannot lock %1: %2").arg(LockPath, SystemErrorText(Lock.ErrorNumber()));
    return Result::Failed;
}

void JobFileLock::Release()
{
    Lock.Release();
}

bool JobFileLock::IsHeld() const
{
    return Lock.IsHeld();
}

QString JobFileLock::LockFilePath() const
{
    return LockPath;
}

QString JobFileLock::ErrorString() const
{
    return Error;
}
