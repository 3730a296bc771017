#include "platform/AtomicFile.h"

#include "platform/LinkedFile.h"
#include "platform/SystemErrorText.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A member of the group that shares a file may write it but cannot give the
// new one to its old owner: it becomes the member's, in the same group and
// mode, so everyone who could change it still can. Only one who could write
// the old file may do that.
bool KeepGroupOnly(int fd, const QByteArray& name, const struct stat& old)
{
    if (errno != EPERM || ::access(name.constData(), W_OK) != 0)
        return false;
    return ::fchown(fd, uid_t(-1), old.st_gid) == 0;
}

void SyncFolder(const QString& file)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(file).absolutePath());
    const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
}

} // namespace

AtomicFile::AtomicFile(const QString& path, Durability durability)
    : Path(path)
    , Lasting(durability)
{
    const LinkedFile linked = LinkedFile::Resolve(path);
    Target = linked.Target;
    TargetName = QFile::encodeName(Target);
    if (linked.Refused)
        Fail(Step::Target, QStringLiteral("it is a link to a file of another account"));
}

AtomicFile::~AtomicFile()
{
    Discard();
}

bool AtomicFile::Stat(struct stat* status) const
{
    return (ThroughLinks ? ::stat(TargetName.constData(), status) : ::lstat(TargetName.constData(), status)) == 0;
}

bool AtomicFile::CheckTarget()
{
    if (Failed == Step::Target)
        return false;
    struct stat old {};
    if (!Stat(&old))
        return errno == ENOENT || FailWithErrno(Step::Target);
    if (!S_ISREG(old.st_mode))
        return Fail(Step::Target, S_ISDIR(old.st_mode) ? QStringLiteral("it is a folder") : QStringLiteral("it is not a regular file"));
    return true;
}

bool AtomicFile::Open(mode_t newMode)
{
    if (!CheckTarget())
        return false;
    const QFileInfo target(Target);
    NewName = QFile::encodeName(target.path() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".new-XXXXXX"));
    Fd = ::mkostemp(NewName.data(), O_CLOEXEC);
    if (Fd < 0)
        return FailWithErrno(Step::Create);
    OwnsFile = true;
    // Given now, so that a file new in its place never has the umask's rights; Commit puts an old file's in place.
    if (::fchmod(Fd, newMode) != 0)
        return FailWithErrno(Step::Rights);
    return true;
}

void AtomicFile::Adopt(const QString& writtenPath, int fd)
{
    // A folder in the name's place is left to the rename to refuse.
    ThroughLinks = false;
    Target = Path;
    TargetName = QFile::encodeName(Path);
    Failed = Step::None;
    NewName = QFile::encodeName(writtenPath);
    Fd = fd;
    OwnsFile = false;
}

bool AtomicFile::Write(QByteArrayView bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(Fd, bytes.data() + done, size_t(bytes.size() - done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            if (wrote == 0)
                errno = EIO;
            return FailWithErrno(Step::Write);
        }
        done += wrote;
    }
    return true;
}

bool AtomicFile::Commit()
{
    if (Fd < 0)
        return false;
    struct stat old {};
    const bool replacing = Stat(&old) && S_ISREG(old.st_mode);
    struct stat made {};
    if (::fstat(Fd, &made) != 0)
        return FailWithErrno(Step::Rights);
    if (replacing && (made.st_uid != old.st_uid || made.st_gid != old.st_gid)
        && ::fchown(Fd, old.st_uid, old.st_gid) != 0 && !KeepGroupOnly(Fd, TargetName, old)) {
        const int error = errno;
        return Fail(Step::Rights, QStringLiteral("cannot keep its owner and group: %1").arg(SystemErrorText(error)), error);
    }
    // After the owner: a change of owner clears the set-id bits.
    if (replacing && ::fchmod(Fd, old.st_mode & 07777) != 0)
        return FailWithErrno(Step::Rights);
    // The bytes reach the disk before the name does, so a crash never leaves
    // a part where the old file was. A new download risks no old copy, and a
    // sync for each of thousands of small ones would double their time.
    const bool lasting = replacing || Lasting == Durability::Always;
    if (lasting && ::fsync(Fd) != 0)
        return FailWithErrno(Step::Sync);
    if (OwnsFile) {
        const int fd = Fd;
        Fd = -1;
        // The close of a written file reports late write errors.
        if (::close(fd) != 0)
            return FailWithErrno(Step::Sync);
    }
    if (::rename(NewName.constData(), TargetName.constData()) != 0)
        return FailWithErrno(Step::Rename);
    OwnsFile = false;
    Fd = -1;
    // The new file is in place and complete; syncing the folder makes the
    // replacement last through a power cut. Some file systems cannot sync a
    // folder, and the replacement has happened either way.
    if (lasting)
        SyncFolder(Target);
    Failed = Step::None;
    Error.clear();
    Errno = 0;
    return true;
}

QString AtomicFile::TargetPath() const
{
    return Target;
}

AtomicFile::Step AtomicFile::FailedStep() const
{
    return Failed;
}

QString AtomicFile::ErrorString() const
{
    return Error;
}

int AtomicFile::ErrorNumber() const
{
    return Errno;
}

bool AtomicFile::Fail(Step step, const QString& text, int error)
{
    Failed = step;
    Error = text;
    Errno = error;
    Discard();
    return false;
}

bool AtomicFile::FailWithErrno(Step step)
{
    const int error = errno;
    return Fail(step, SystemErrorText(error), error);
}

void AtomicFile::Discard()
{
    if (!OwnsFile)
        return;
    if (Fd >= 0)
        ::close(Fd);
    ::unlink(NewName.constData());
    Fd = -1;
    OwnsFile = false;
}
