#include "worker/JobRunLock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <QFileInfo>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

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

} // namespace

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

FileLock::Result JobRunLock::Lock(const QString& folder, const QString& name, bool ownFolder, FileLock& lock)
{
    if (ownFolder) {
        const bool made = !QFileInfo(folder).isDir();
        if (made && !QDir().mkpath(folder))
            return FileLock::Result::OpenFailed;
        // Root also puts right a folder systemd made for the unit as root's alone.
        if (made || geteuid() == 0)
            ShareFolder(folder);
    }
    // In the system's folder a member makes the file when the service has not
    // yet; the umask must not keep the group's members out of their own lock.
    return lock.Acquire(folder + u'/' + name, S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP);
}

bool JobRunLock::TryTake(const SyncJob& job)
{
    Release();
    const QString name = FileName(job);
    const QStringList folders = Folders();
    for (int index = 0; index < folders.size() && index < 2; ++index) {
        // Our own folder we create; the system's is the unit's to make. One we cannot open is no one's to hold.
        const FileLock::Result result = Lock(folders[index], name, index == 0, Locks[index]);
        if (result == FileLock::Result::Busy || result == FileLock::Result::LockFailed) {
            Release();
            return false;
        }
    }
    return true;
}

void JobRunLock::Release()
{
    for (FileLock& lock : Locks)
        lock.Release();
}
