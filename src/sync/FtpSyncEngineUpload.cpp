/*
 * Sends a local folder tree, or one file, to the server. Each level makes the remote folder,
 * indexes its listing by name, and lets UploadIfDiffers check each local file against that index
 * before PutFile sends it. Subfolders follow after the files. The walk carries the list of folders
 * it is currently inside, which keeps links from leading it in circles.
 */
#include "sync/FtpSyncEngine.h"

#include "platform/LocalFileTimes.h"
#include "platform/LocalPath.h"
#include "sync/RemoteIndex.h"
#include "sync/RemotePath.h"
#include "sync/StatusSink.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <tuple>

void FtpSyncEngine::SyncUp(const QString& remoteDirectory, const QString& localDirectory)
{
    if (CurrentJob.Job.IsFile) {
        SyncUpFile(remoteDirectory, localDirectory);
        return;
    }
    QStringList walkPath;
    SyncUpLevel(remoteDirectory, localDirectory, 0, &walkPath);
}

// Without a listing the index stays empty, and the local files then count as missing. Times are
// stored as listed; UploadIfDiffers converts them.
void FtpSyncEngine::BuildRemoteIndex(const QString& remoteDirectory, RemoteIndex* index)
{
    QList<FtpFindRecord> records;
    if (!Connection.FindFiles(remoteDirectory, &records))
        return;
    for (const FtpFindRecord& record : std::as_const(records)) {
        // Of two records with the same name the first one counts.
        if (record.IsDirectory || index->Find(record.Name) != nullptr)
            continue;
        RemoteIndex::Entry entry;
        entry.Size = record.HasSize() ? record.Size : QueryRemoteSize(JoinRemote(remoteDirectory, record.Name));
        entry.LastWrite = record.LastWrite;
        entry.HasListedYear = record.HasListedYear;
        index->Insert(record.Name, entry);
    }
}

// True means that the file differed, not that its upload went through; a dry run returns it too.
bool FtpSyncEngine::UploadIfDiffers(const RemoteIndex& index, const QString& name, const QFileInfo& local,
    const QString& remotePath, int lastYear)
{
    const QString localPath = local.filePath();
    QString reason = QStringLiteral("missing");
    if (const RemoteIndex::Entry* remote = index.Find(name)) {
        const CalendarTime remoteTime = ConvertListedTime(remote->LastWrite, remote->HasListedYear);
        const bool sameSize = local.size() == remote->Size;
        // With equal sizes the file is sent only if the remote time is earlier. With different
        // sizes it is sent whatever the times say.
        if (sameSize && !IsListedTimeEarlier(remoteTime, LocalFileTimes::LastWriteTime(local), lastYear))
            return false;
        reason = sameSize ? QStringLiteral("newer") : QStringLiteral("size differs");
    }
    ++TransferCount;
    if (DryRun) {
        if (Sink != nullptr)
            Sink->WouldTransfer(localPath, reason);
        return true;
    }
    PostStatus(name);
    PutFile(localPath, remotePath);
    return true;
}

void FtpSyncEngine::SyncUpLevel(const QString& remoteDirectory, const QString& localDirectory, int depth, QStringList* walkPath)
{
    // Comes before the listing and the uploads, which need the folder. The result is not looked
    // at, as the folder often exists already.
    if (!DryRun)
        Connection.CreateDirectory(remoteDirectory);
    RemoteIndex index;
    BuildRemoteIndex(remoteDirectory, &index);
    const int lastYear = CurrentYear() - 1;

    // A directory reached again through a link would make the walk endless.
    walkPath->append(QFileInfo(localDirectory).canonicalFilePath());
    QStringList subdirectories;
    // Hidden and system entries are included, which also brings in pipes and devices on Unix; the
    // isFile test below drops those.
    QDirIterator entries(localDirectory, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (entries.hasNext() && !Stopping()) {
        entries.next();
        const QFileInfo entry = entries.fileInfo();
        if (entry.isDir()) {
            subdirectories.append(entry.fileName());
            continue;
        }
        // Only regular files: reading a pipe or a device would never end.
        if (!entry.isFile())
            continue;
        UploadIfDiffers(index, entry.fileName(), entry, JoinRemote(remoteDirectory, entry.fileName()), lastYear);
    }

    if (depth + 1 < MaxDepth) {
        for (const QString& name : std::as_const(subdirectories)) {
            if (Stopping())
                break;
            const QString local = JoinLocal(localDirectory, name) + LocalSeparator;
            // The list holds just the folders from the root down to here. With /a/b/link pointing
            // to /a, the link is skipped; two sibling links to one outside folder are both walked.
            if (walkPath->contains(QFileInfo(local).canonicalFilePath()))
                continue;
            SyncUpLevel(JoinRemote(remoteDirectory, name), local, depth + 1, walkPath);
        }
    }
    // Takes back this level's own entry, so that a sibling is checked against its ancestors alone.
    walkPath->removeLast();
}

void FtpSyncEngine::SyncUpFile(const QString& remotePath, const QString& localPath)
{
    // The file is compared with its entry in the listing of its remote folder.
    const qsizetype slash = remotePath.lastIndexOf(u'/');
    // "pub/x.txt" splits into "pub" and "x.txt". A path ending in a slash leaves an empty name,
    // and nothing is sent.
    const QString remoteDirectory = slash < 0 ? QString() : remotePath.left(slash);
    const QString remoteName = slash < 0 ? remotePath : remotePath.mid(slash + 1);
    const QFileInfo local(localPath);
    if (!local.isFile() || remoteName.isEmpty())
        return;
    RemoteIndex index;
    // "/x.txt" and "x.txt" both leave an empty folder; the slash at 0 tells them apart, and the
    // first is listed as "/".
    BuildRemoteIndex(remoteDirectory.isEmpty() && slash == 0 ? QStringLiteral("/") : remoteDirectory, &index);
    UploadIfDiffers(index, remoteName, local, remotePath, CurrentYear() - 1);
}

bool FtpSyncEngine::IsListedTimeEarlier(const CalendarTime& remoteTime, CalendarTime localTime, int lastYear)
{
    // A listing that gave a date of an earlier year and no time of day is
    // compared by date alone.
    if (remoteTime.Year <= lastYear && remoteTime.Hour == 0 && remoteTime.Minute == 0 && remoteTime.Second == 0) {
        // A remote 3 May 2022 00:00 against a local 3 May 2022 14:20 becomes a tie, so the file is
        // not sent. Without this it would look newer on each run. The parameter is a copy, so the
        // caller's time stays as it was.
        localTime.Hour = 0;
        localTime.Minute = 0;
        localTime.Second = 0;
    }
    const auto fields = [](const CalendarTime& t) { return std::tie(t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second); };
    return fields(remoteTime) < fields(localTime);
}

void FtpSyncEngine::PutFile(const QString& localPath, const QString& remotePath)
{
    // Asks for a start at byte 0, so the upload replaces the file from its beginning. The answer
    // is ignored, so a server that refuses REST still gets the file.
    CommandText = QStringLiteral("REST %1").arg(0);
    Connection.Command(CommandText);
    // The local file is opened first, so a file that cannot be read never
    // costs the remote copy its content.
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    if (!Connection.OpenFileForWriting(remotePath))
        return;
    const qint64 total = file.size();
    qint64 done = 0;
    for (;;) {
        const qint64 count = file.read(Buffer.data(), BufferSize);
        // End of file, a read error and a failed write all leave the loop here.
        if (count <= 0 || !Connection.WriteFile(Buffer.data(), count))
            break;
        done += count;
        if (Sink != nullptr)
            Sink->TransferProgress(remotePath, done, total);
    }
    file.close();
    // Reached after a failed write too, so the transfer is closed before the next command.
    Connection.CloseFile();
}
