/*
 * Makes, reads back and compares the files that tests place on either side of a sync. One group
 * works through Qt with names as text; the other hands raw name bytes to POSIX calls, because a
 * QString cannot carry arbitrary bytes unchanged. Failed opens and writes come back as false or as
 * empty bytes, so a caller of the reading functions cannot tell a missing file from an empty one.
 */
#include "support/TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TestFiles {

QByteArray Pattern(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The factor 7 alone would repeat every 256 bytes; the quotient breaks that. Offset 0 gives 0,
    // while offset 256 gives 1792 + 1, which leaves 1 in the low byte.
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xFF);
    return bytes;
}

bool Write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray Read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QMap<QString, QByteArray> Tree(const QString& root)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // A link to a folder is entered in the map as a folder, but the iterator does not descend
        // through it.
        tree.insert(QDir(root).relativeFilePath(it.filePath()), it.fileInfo().isDir() ? QByteArrayLiteral("<folder>") : Read(it.filePath()));
    }
    return tree;
}

bool SetModified(const QString& path, const QDateTime& time)
{
    // ReadWrite keeps the content, where WriteOnly alone would truncate it; it also creates a
    // missing file.
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime);
}

QDateTime Modified(const QString& path)
{
    return QFileInfo(path).lastModified();
}

namespace {

QByteArray NamedPath(const QString& folder, const QByteArray& name)
{
    return QFile::encodeName(folder) + '/' + name;
}

bool ClearBytesFolder(const QByteArray& folder)
{
    DIR* dir = ::opendir(folder.constData());
    if (dir == nullptr)
        return false;
    bool cleared = true;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray path = folder + '/' + name;
        struct stat info {};
        // lstat keeps a linked folder from being entered: the link itself is unlinked. cleared
        // stands last in both conditions, so one failure does not stop later removals.
        if (::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode))
            cleared = ClearBytesFolder(path) && ::rmdir(path.constData()) == 0 && cleared;
        else
            cleared = ::unlink(path.constData()) == 0 && cleared;
    }
    ::closedir(dir);
    return cleared;
}

} // namespace

bool WriteNamed(const QString& folder, const QByteArray& name, const QByteArray& bytes)
{
    const int fd = ::open(NamedPath(folder, name).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && written;
}

QByteArray ReadNamed(const QString& folder, const QByteArray& name)
{
    QFile file;
    const int fd = ::open(NamedPath(folder, name).constData(), O_RDONLY);
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        // QFile has not taken over the descriptor when its open fails.
        if (fd >= 0)
            ::close(fd);
        return {};
    }
    return file.readAll();
}

bool MakeFolderNamed(const QString& folder, const QByteArray& name)
{
    return ::mkdir(NamedPath(folder, name).constData(), 0755) == 0;
}

bool ClearFolder(const QString& folder)
{
    return ClearBytesFolder(QFile::encodeName(folder));
}

} // namespace TestFiles
