#include "update/PrivateTempFolder.h"
#include "platform/SystemErrorText.h"


#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

PrivateTempFolder::~PrivateTempFolder()
{
    if (!Kept)
        Remove();
}

bool PrivateTempFolder::Create()
{
    Remove();
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/tarnwell-update-XXXXXX"));
    // mkdtemp makes the folder with mode 0700 and fails rather than reuse one that exists.
    if (!::mkdtemp(pattern.data())) {
        Error = SystemErrorText(errno);
        return false;
    }
    FolderPath = QFile::decodeName(pattern);
    Kept = false;
    return true;
}

QString PrivateTempFolder::Path() const
{
    return FolderPath;
}

QString PrivateTempFolder::ErrorText() const
{
    return Error;
}

void PrivateTempFolder::Keep()
{
    Kept = true;
}

void PrivateTempFolder::Remove()
{
    if (!FolderPath.isEmpty())
        QDir(FolderPath).removeRecursively();
    FolderPath.clear();
}
