#include "jobs/JobFileLock.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

JobFileLock::JobFileLock(const QString& jobFilePath)
    : Path(jobFilePath.isEmpty() ? QString() : jobFilePath + QStringLiteral(".lock"))
{
}

JobFileLock::~JobFileLock()
{
    Release();
}

bool JobFileLock::Acquire(int timeoutMilliseconds)
{
    if (Path.isEmpty() || Descriptor >= 0)
        return true;
    const QByteArray path = QFile::encodeName(Path);
    Descriptor = open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (Descriptor < 0) {
        // A folder that is missing or that we cannot write holds a job file
        // we cannot save either: reading it needs no lock, and the save says why it failed.
        if (errno == EACCES || errno == EROFS || errno == ENOENT || errno == ENOTDIR)
            return true;
        Error = QStringLiteral("cannot open the lock file %1: %2").arg(Path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    while (flock(Descriptor, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            Error = QStringLiteral("cannot lock %1: %2").arg(Path, QString::fromLocal8Bit(std::strerror(errno)));
            Release();
            return false;
        }
        if (waited.elapsed() >= timeoutMilliseconds) {
            Error = QStringLiteral("the job file is held by another program (%1)").arg(Path);
            Release();
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

void JobFileLock::Release()
{
    if (Descriptor >= 0)
        close(Descriptor);
    Descriptor = -1;
}

QString JobFileLock::ErrorString() const
{
    return Error;
}
