/*
 * Compares the owner of a link with that of its final target to choose which path a save replaces;
 * a dangling link fails stat and keeps its own path.
 */
#include "platform/LinkedFile.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

LinkedFile LinkedFile::Resolve(const QString& path)
{
    struct stat link {};
    struct stat target {};
    if (::lstat(QFile::encodeName(path).constData(), &link) != 0 || !S_ISLNK(link.st_mode)
        || ::stat(QFile::encodeName(path).constData(), &target) != 0)
        return LinkedFile {path, false};
    if (link.st_uid != target.st_uid)
        return LinkedFile {path, true};
    return LinkedFile {QFileInfo(path).canonicalFilePath(), false};
}
