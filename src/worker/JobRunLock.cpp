#include "worker/JobRunLock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <utility>

namespace {

// The system's folder, made by the service (root) and readable by everyone,
// so a window's run and the service's run of one job exclude each other.
const char* const SystemFolder = "/run/tarnwell";

} // namespace

JobRunLock::~JobRunLock()
{
    Release();
}

JobRunLock::JobRunLock(JobRunLock&& other) noexcept
{
    *this = std::move(other);
}

JobRunLock& JobRunLock::operator=(JobRunLock&& other) noexcept
{
    if (this != &other) {
        Release();
        std::swap(Descriptors, other.Descriptors);
    }
    return *this;
}

QString JobRunLock::FileName(const SyncJob& job)
{
    // The identity a job is found by: its host, and its two locations without regard to case.
    const QString identity = job.Host + u'\n' + job.RemoteDir.toLower() + u'\n' + job.LocalDir.toLower();
    return QString::fromLatin1(QCryptographicHash::hash(identity.toUtf8(), QCryptographicHash::Sha256).toHex().left(32))
        + QStringLiteral(".lock");
}

QStringList JobRunLock::Folders()
{
    const QString overridden = qEnvironmentVariable("TARNWELL_RUNTIME_DIR");
    if (!overridden.isEmpty())
        return {overridden};
    const QString system = QString::fromLatin1(SystemFolder);
    if (geteuid() == 0)
        return {system};
    QString own = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (own.isEmpty())
        own = QDir::tempPath() + QStringLiteral("/tarnwell-") + QString::number(geteuid());
    else
        own += QStringLiteral("/tarnwell");
    return {own, system};
}

int JobRunLock::Lock(const QString& folder, const QString& name, bool create)
{
    if (create && !QDir().mkpath(folder))
        return -1;
    const QByteArray path = QFile::encodeName(folder + u'/' + name);
    // Opened for reading only, so a user can lock a file the service made.
    const int descriptor = create ? open(path.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644)
                                  : open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return -1;
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        close(descriptor);
        return -2;
    }
    return descriptor;
}

bool JobRunLock::TryTake(const SyncJob& job)
{
    Release();
    const QString name = FileName(job);
    const QStringList folders = Folders();
    for (int index = 0; index < folders.size() && index < 2; ++index) {
        // Our own folder we create; the system's only where it exists.
        const int descriptor = Lock(folders[index], name, index == 0);
        if (descriptor == -2) {
            Release();
            return false;
        }
        Descriptors[index] = descriptor;
    }
    return true;
}

void JobRunLock::Release()
{
    for (int& descriptor : Descriptors) {
        if (descriptor >= 0)
            close(descriptor);
        descriptor = -1;
    }
}
