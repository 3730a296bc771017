/*
 * Takes an exclusive flock on a file and holds it for as long as one descriptor stays open.
 * Acquire drops any earlier lock, has Open make or open the file, then tries for the lock; on
 * failure it closes the descriptor again, so after Acquire an open descriptor means a held lock. A
 * move hands over the descriptor together with its error number.
 */
#include "platform/FileLock.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How often a waiting Acquire looks again; flock itself cannot time out.
constexpr int PollMilliseconds = 25;

constexpr int OpenFlags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;

int LockWithoutSignals(int fd, int operation)
{
    int done;
    do {
        done = ::flock(fd, operation);
    } while (done != 0 && errno == EINTR);
    return done;
}

} // namespace

FileLock::~FileLock()
{
    Release();
}

FileLock::FileLock(FileLock&& other) noexcept
{
    *this = std::move(other);
}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    if (this != &other) {
        Release();
        std::swap(Fd, other.Fd);
        std::swap(Errno, other.Errno);
    }
    return *this;
}

bool FileLock::Open(const QString& path, mode_t newMode)
{
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL lets this call succeed only when it makes the file itself, so the exact mode is set
    // on a new file while an existing one keeps its own.
    Fd = ::open(name.constData(), OpenFlags | O_CREAT | O_EXCL, newMode);
    if (Fd >= 0) {
        // The umask may only take rights away; make the new file's mode exactly that.
        ::fchmod(Fd, newMode);
        return true;
    }
    if (errno == EEXIST)
        Fd = ::open(name.constData(), OpenFlags);
    struct stat status {};
    if (Fd >= 0 && (::fstat(Fd, &status) != 0 || !S_ISREG(status.st_mode))) {
        ::close(Fd);
        Fd = -1;
        errno = EINVAL;
    }
    Errno = Fd < 0 ? errno : 0;
    return Fd >= 0;
}

FileLock::Result FileLock::Acquire(const QString& path, mode_t newMode, std::chrono::milliseconds timeout)
{
    Release();
    if (!Open(path, newMode))
        return Result::OpenFailed;
    if (timeout == Forever) {
        if (LockWithoutSignals(Fd, LOCK_EX) == 0)
            return Result::Locked;
    } else {
        const QDeadlineTimer deadline(timeout);
        for (;;) {
            if (LockWithoutSignals(Fd, LOCK_EX | LOCK_NB) == 0)
                return Result::Locked;
            if (errno != EWOULDBLOCK || deadline.hasExpired())
                break;
            // Sleeps 25 ms or the time left, whichever is shorter, but at least 1 ms: a timeout of
            // 60 ms gives tries at about 0, 25, 50 and 60 ms.
            QThread::msleep(qMin<qint64>(PollMilliseconds, qMax<qint64>(deadline.remainingTime(), 1)));
        }
    }
    // Kept before close, which may change errno.
    Errno = errno;
    ::close(Fd);
    Fd = -1;
    return Errno == EWOULDBLOCK ? Result::Busy : Result::LockFailed;
}

void FileLock::Release()
{
    if (Fd < 0)
        return;
    // Closing the only descriptor of the open file ends its lock.
    ::close(Fd);
    Fd = -1;
}

bool FileLock::IsHeld() const
{
    return Fd >= 0;
}

int FileLock::Descriptor() const
{
    return Fd;
}

int FileLock::ErrorNumber() const
{
    return Errno;
}
