#include "sync/LocalFolder.h"

#include "platform/LocalPath.h"
#include "platform/SystemErrorText.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <sys/stat.h>

namespace {

// Each missing folder on the way down, the last one included; an existing
// one is no obstacle.
bool MakeWithParents(const QString& path)
{
    // Usually only the last one is missing.
    if (::mkdir(QFile::encodeName(path).constData(), 0777) == 0 || errno == EEXIST)
        return true;
    if (errno != ENOENT)
        return false;
    for (qsizetype end = path.indexOf(LocalSeparator, 1); ; end = path.indexOf(LocalSeparator, end + 1)) {
        const QString folder = end < 0 ? path : path.left(end);
        if (!folder.isEmpty() && ::mkdir(QFile::encodeName(folder).constData(), 0777) != 0 && errno != EEXIST)
            return false;
        if (end < 0)
            return true;
    }
}

} // namespace

bool LocalFolder::Ensure(const QString& path, bool create, QString* error)
{
    if (create && !QFileInfo(path).isDir() && !MakeWithParents(path)) {
        const int reason = errno;
        *error = QStringLiteral("无法创建本地目录:") + SystemErrorText(reason);
        return false;
    }
    const QFileInfo folder(path);
    if (folder.isDir() || (!create && !folder.exists()))
        return true;
    *error = QStringLiteral("本地位置不是目录");
    return false;
}
