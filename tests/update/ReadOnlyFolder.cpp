/*
 * Takes write access to a folder away in the constructor and gives it back in the destructor.
 */
#include "ReadOnlyFolder.h"

#include <QFile>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

ReadOnlyFolder::ReadOnlyFolder(QString path)
    : Path(std::move(path))
{
    if (::chmod(QFile::encodeName(Path).constData(), 0555) != 0)
        return;
    // Set after the chmod, because an immutable folder refuses a change of mode.
    Immutable = ::geteuid() == 0 && SetImmutable(true);
    ReadOnly = ::geteuid() != 0 || Immutable;
}

ReadOnlyFolder::~ReadOnlyFolder()
{
    // Lifted first for the same reason: the chmod to 0755 would fail otherwise.
    if (Immutable)
        SetImmutable(false);
    ::chmod(QFile::encodeName(Path).constData(), 0755);
}

bool ReadOnlyFolder::IsReadOnly() const
{
    return ReadOnly;
}

bool ReadOnlyFolder::SetImmutable(bool on) const
{
    const int fd = ::open(QFile::encodeName(Path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        // Changes one bit and keeps the other attributes as read.
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}
