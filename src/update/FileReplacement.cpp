/*
 * Exchanges a file's contents through a temporary copy and a rename. ReplaceFileWith resolves the
 * target, copies the source into a new file in the same folder, gives it the old owner and mode,
 * flushes it and only then renames it. Until the rename the target is untouched, so each earlier
 * failure just removes the copy. Descriptor closes the handles on the early returns.
 */
#include "update/FileReplacement.h"

#include "platform/SystemErrorText.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t CopyBufferSize = 64 * 1024;

QString SystemText(int error)
{
    return SystemErrorText(error);
}

ReplaceOutcome Failed(ReplaceOutcome::Result result, const QString& path, int error)
{
    return {result, path + QStringLiteral(": ") + SystemText(error)};
}

class Descriptor {
public:
    explicit Descriptor(int fd)
        : Fd(fd)
    {
    }
    ~Descriptor()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return Fd; }
    // The close of a written file reports late write errors.
    bool Close()
    {
        const int fd = Fd;
        // Cleared before the close so that the destructor does not close the same number again,
        // which might by then belong to another file.
        Fd = -1;
        return ::close(fd) == 0;
    }

private:
    int Fd;
};

bool CopyAll(int from, int to)
{
    char buffer[CopyBufferSize];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        // A write may take less than it was given: if 40000 of 65536 bytes go out, the next round
        // writes the remaining 25536 from offset 40000.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            done += put;
        }
    }
}

} // namespace

ReplaceOutcome ReplaceFileWith(const QString& source, const QString& target)
{
    using Result = ReplaceOutcome::Result;
    // Through a link the file it names is replaced, not the link.
    const QString targetFile = QFileInfo(target).canonicalFilePath();
    // The canonical path is empty when the target does not exist, so this replaces existing files
    // and never creates a new one.
    if (source.isEmpty() || targetFile.isEmpty())
        return {Result::NothingToReplace, target};
    struct stat targetState {};
    if (::stat(QFile::encodeName(targetFile).constData(), &targetState) != 0)
        return Failed(Result::NothingToReplace, targetFile, errno);

    Descriptor input(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC));
    if (input.Get() < 0)
        return Failed(Result::SourceUnreadable, source, errno);

    const QFileInfo targetInfo(targetFile);
    // The copy sits in the target's own folder because rename cannot cross file systems. For
    // /opt/app/tool the pattern is /opt/app/.tool.new-XXXXXX; mkostemp writes the final name into
    // this buffer, which is why it is not const.
    QByteArray copyPath = QFile::encodeName(targetInfo.path() + QStringLiteral("/.") + targetInfo.fileName() + QStringLiteral(".new-XXXXXX"));
    Descriptor output(::mkostemp(copyPath.data(), O_CLOEXEC));
    if (output.Get() < 0)
        return Failed(Result::FolderNotWritable, targetInfo.path(), errno);

    // The error number arrives by value, read before unlink runs and can change errno.
    auto abandon = [&copyPath, &targetFile](int error) {
        ::unlink(copyPath.constData());
        return Failed(Result::WriteFailed, targetFile, error);
    };
    if (!CopyAll(input.Get(), output.Get()))
        return abandon(errno);
    // Only the superuser can hand a file to another owner; anyone else's copy is their own.
    if (::geteuid() == 0 && ::fchown(output.Get(), targetState.st_uid, targetState.st_gid) != 0)
        return abandon(errno);
    // The mode follows the owner, since a change of owner can clear the set-user-ID and
    // set-group-ID bits that 07777 includes. The flush comes before the rename so that a crash
    // does not leave the target's name on contents that never reached the disk.
    if (::fchmod(output.Get(), targetState.st_mode & 07777) != 0 || ::fsync(output.Get()) != 0)
        return abandon(errno);
    if (!output.Close())
        return abandon(errno);
    // Processes running the old file keep it open under its old inode; whoever opens the path from
    // now on gets the new one.
    if (::rename(copyPath.constData(), QFile::encodeName(targetFile).constData()) != 0)
        return abandon(errno);
    // Flushing the folder makes the rename itself durable. Its result is not checked, because the
    // target has already been replaced.
    Descriptor folder(::open(QFile::encodeName(targetInfo.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0)
        ::fsync(folder.Get());
    return {Result::Replaced, {}};
}
