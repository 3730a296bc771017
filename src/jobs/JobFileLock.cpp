#include "jobs/JobFileLock.h"

#include "platform/LinkedFile.h"
#include "platform/NewFileMode.h"
#include "platform/SystemErrorText.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How often a waiting Acquire looks again; flock itself cannot time out.
constexpr int PollMilliseconds = 25;

QString ErrnoText()
{
    return SystemErrorText(errno);
}

} // namespace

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
    if (jobFilePath.isEmpty())
        return {};
    // Beside the file a save replaces; a link whose save is refused keeps its lock beside itself.
    return LinkedFile::Resolve(jobFilePath).Target + QStringLiteral(".lock");
}

bool JobFileLock::Open()
{
    if (Fd >= 0)
        return true;
    if (LockPath.isEmpty()) {
        Error = QStringLiteral("there is no job file to lock");
        return false;
    }
    const QByteArray name = QFile::encodeName(LockPath);
    const mode_t mode = NewFileMode(LockPath);
    Fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    if (Fd >= 0) {
        // The umask may only take rights away; make the new file's mode exactly that.
        ::fchmod(Fd, mode);
        return true;
    }
    if (errno == EEXIST) {
        Fd = ::open(name.constData(), O_RDWR | O_CLOEXEC | O_NOCTTY);
        // A lock file another account made may be readable only; flock needs no more.
        if (Fd < 0 && errno == EACCES)
            Fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    }
    if (Fd < 0) {
        Error = QStringLiteral("cannot open the lock file %1: %2").arg(LockPath, ErrnoText());
        return false;
    }
    return true;
}

JobFileLock::Result JobFileLock::Attempt()
{
    if (Held)
        return Result::Locked;
    if (!Open())
        return Result::Failed;
    int done;
    do {
        done = ::flock(Fd, LOCK_EX | LOCK_NB);
    } while (done != 0 && errno == EINTR);
    if (done == 0) {
        Held = true;
        Error.clear();
        return Result::Locked;
    }
    if (errno == EWOULDBLOCK) {
        Error = QStringLiteral("the job file is in use by another program (%1 is locked)").arg(LockPath);
        return Result::Busy;
    }
    Error = QStringLiteral("cannot lock %1: %2").arg(LockPath, ErrnoText());
    return Result::Failed;
}

JobFileLock::Result JobFileLock::TryAcquire()
{
    return Attempt();
}

JobFileLock::Result JobFileLock::Acquire(std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    for (;;) {
        const Result result = Attempt();
        if (result != Result::Busy || deadline.hasExpired())
            return result;
        QThread::msleep(qMin<qint64>(PollMilliseconds, qMax<qint64>(deadline.remainingTime(), 1)));
    }
}

void JobFileLock::Release()
{
    if (Fd < 0)
        return;
    // Closing the only descriptor of the open file ends its lock.
    ::close(Fd);
    Fd = -1;
    Held = false;
}

bool JobFileLock::IsHeld() const
{
    return Held;
}

QString JobFileLock::LockFilePath() const
{
    return LockPath;
}

QString JobFileLock::ErrorString() const
{
    return Error;
}
