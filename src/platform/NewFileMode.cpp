/*
 * Gives mode 0660 when the parent folder has the setgid bit, otherwise 0600, also when stat on
 * that folder fails.
 */
#include "platform/NewFileMode.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

mode_t NewFileMode(const QString& path)
{
    struct stat folder {};
    const QByteArray parent = QFile::encodeName(QFileInfo(path).absolutePath());
    const bool shared = ::stat(parent.constData(), &folder) == 0 && (folder.st_mode & S_ISGID) != 0;
    return shared ? (S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP) : (S_IRUSR | S_IWUSR);
}
