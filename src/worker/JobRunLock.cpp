#include "worker/JobRunLock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace {

// The system's folder (the unit's RuntimeDirectory), shared by root with the
// group of the machine's job file, so the service's run and a member's run of
// one job exclude each other while no other account can hold a lock there.
const char* const SystemFolder = "/run/tarnwell";
const char* const SharingGroup = "tarnwell";

// Root's folder is for the group (setgid, so lock files made there belong to
// it too); without the group, and for every other account, it is the owner's.
// The group of the lock files in it is put right as well: systemd gives the
// unit's RuntimeDirectory and all in it to root's group at each start.
void ShareFolder(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    const struct group* shared = geteuid() == 0 ? getgrnam(SharingGroup) : nullptr;
    if (shared == nullptr) {
        chmod(path.constData(), S_IRWXU);
        return;
    }
    // A sandboxed service may not change the folder; its unit made it right.
    if (chown(path.constData(), 0, shared->gr_gid) != 0)
        return;
    chmod(path.constData(), S_ISGID | S_IRWXU | S_IRWXG);
    const QStringList locks = QDir(folder).entryList({QStringLiteral("*.lock")}, QDir::Files | QDir::Hidden);
    for (const QString& name : locks)
        lchown(QFile::encodeName(folder + u'/' + name).constData(), uid_t(-1), shared->gr_gid);
}

// Opened for writing, which the folder's group and mode grant only to those
// who share it: a file anyone may read cannot be locked by anyone.
int OpenLockFile(const QByteArray& path, bool create)
{
    if (create) {
        const int made = open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, S_IRUSR | S_IWUSR);
        if (made >= 0) {
            // The umask must not keep the group's members out of their own lock.
            fchmod(made, S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP);
            return made;
        }
        if (errno != EEXIST)
            return -1;
    }
    return open(path.constData(), O_RDWR | O_CLOEXEC | O_NOCTTY);
}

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

void JobRunLock::ShareSystemFolder()
{
    const QString folder = Folders().value(0);
    if (geteuid() == 0 && QFileInfo(folder).isDir())
        ShareFolder(folder);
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

int JobRunLock::Lock(const QString& folder, const QString& name, bool ownFolder)
{
    if (ownFolder) {
        const bool made = !QFileInfo(folder).isDir();
        if (made && !QDir().mkpath(folder))
            return -1;
        // Root also puts right a folder systemd made for the unit as root's alone.
        if (made || geteuid() == 0)
            ShareFolder(folder);
    }
    // In the system's folder a member makes the file when the service has not yet.
    const int descriptor = OpenLockFile(QFile::encodeName(folder + u'/' + name), ownFolder || QFileInfo(folder).isDir());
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
        // Our own folder we create; the system's is the unit's to make.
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
