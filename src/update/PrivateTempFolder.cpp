/*
 * Makes a randomly named folder under the temporary folder and deletes it again, either through
 * the object that made it or through a static call that knows only a file's path. The object drops
 * any folder it still holds before making another. The static call shares no state with it, so it
 * recognises the folder by name prefix, place, owner and mode.
 */
#include "update/PrivateTempFolder.h"

#include "platform/SystemErrorText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString FolderPrefix = QStringLiteral("tarnwell-update-");

} // namespace

PrivateTempFolder::~PrivateTempFolder()
{
    if (!Kept)
        Remove();
}

bool PrivateTempFolder::Create()
{
    Remove();
    // mkdtemp writes the random name over the six X in place, so this needs a buffer of its own.
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + u'/' + FolderPrefix + QStringLiteral("XXXXXX"));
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

void PrivateTempFolder::RemoveDownloaded(const QString& filePath)
{
    const QFileInfo file(filePath);
    const QString folder = file.absolutePath();
    const QString temp = QFileInfo(QDir::tempPath()).canonicalFilePath();
    // Both sides are compared in canonical form, so a temporary folder reached through a symbolic
    // link still matches.
    if (!file.dir().dirName().startsWith(FolderPrefix) || temp.isEmpty() || QFileInfo(QFileInfo(folder).path()).canonicalFilePath() != temp)
        return;
    struct stat state {};
    const QByteArray folderName = QFile::encodeName(folder);
    // lstat does not follow a symbolic link, so a link with a fitting name is refused as no
    // directory.
    if (::lstat(folderName.constData(), &state) != 0 || !S_ISDIR(state.st_mode) || state.st_uid != ::geteuid()
        || (state.st_mode & 07777) != 0700)
        return;
    ::unlink(QFile::encodeName(file.absoluteFilePath()).constData());
    // Only an empty folder goes: whatever else is in it was not ours to remove.
    ::rmdir(folderName.constData());
}

void PrivateTempFolder::Remove()
{
    // QDir takes an empty path as the current directory, which must not be deleted.
    if (!FolderPath.isEmpty())
        QDir(FolderPath).removeRecursively();
    FolderPath.clear();
}
