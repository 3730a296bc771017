#include "sync/SyncRun.h"

#include "sync/FtpSyncEngine.h"

#include "platform/LocalFileTimes.h"
#include "platform/LocalPath.h"
#include "sync/PartialDownload.h"
#include "sync/RemoteIndex.h"
#include "ftp/RemotePath.h"
#include "sync/StatusSink.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <tuple>

void SyncRun::SyncUp(const QString& remoteDirectory, const QString& localDirectory)
{
    if (Job.Job.IsFile) {
        SyncUpFile(remoteDirectory, localDirectory);
        return;
    }
    if (!QFileInfo(localDirectory).isDir()) {
        Fail(localDirectory, QStringLiteral("本地目录不存在"));
        return;
    }
    QStringList walkPath;
    SyncUpLevel(remoteDirectory, localDirectory, 0, &walkPath);
}

bool SyncRun::BuildRemoteIndex(const QString& remoteDirectory, RemoteIndex* index)
{
    QList<FtpFindRecord> records;
    if (!Engine.Client().FindFiles(remoteDirectory, &records))
        return false;
    for (const FtpFindRecord& record : std::as_const(records)) {
        if (record.IsDirectory || index->Find(record.Name) != nullptr)
            continue;
        RemoteIndex::Entry entry;
        entry.Size = record.HasSize() ? record.Size : Engine.QueryRemoteSize(JoinRemote(remoteDirectory, record.Name));
        entry.LastWrite = record.LastWrite;
        entry.HasListedYear = record.HasListedYear;
        index->Insert(record.Name, entry);
    }
    return true;
}

void SyncRun::UploadIfDiffers(const RemoteIndex& index, const QString& name, const QFileInfo& local,
    const QString& remotePath, int lastYear)
{
    const QString localPath = local.filePath();
    QString reason = QStringLiteral("missing");
    if (const RemoteIndex::Entry* remote = index.Find(name)) {
        const CalendarTime remoteTime = Engine.ConvertListedTime(remote->LastWrite, remote->HasListedYear);
        const bool sameSize = local.size() == remote->Size;
        if (sameSize && !FtpSyncEngine::IsListedTimeEarlier(remoteTime, LocalFileTimes::LastWriteTime(local), lastYear))
            return;
        reason = sameSize ? QStringLiteral("newer") : QStringLiteral("size differs");
    }
    if (DryRun) {
        ++TransferCount;
        if (Sink != nullptr)
            Sink->WouldTransfer(Job.Index, localPath, reason);
        return;
    }
    PostStatus(name);
    if (PutFile(localPath, remotePath))
        ++TransferCount;
}

void SyncRun::SyncUpLevel(const QString& remoteDirectory, const QString& localDirectory, int depth, QStringList* walkPath)
{
    if (!WithinWalkLimits(localDirectory, 0))
        return;
    if (!DryRun)
        Engine.Client().CreateDirectory(remoteDirectory);
    RemoteIndex index;
    // A folder the server refuses to list is taken as empty; a listing that
    // broke off would have every file sent over copies that may be newer.
    if (!BuildRemoteIndex(remoteDirectory, &index) && Engine.Client().LastError() != FtpError::CommandRefused) {
        if (!Stopping())
            Fail(remoteDirectory, QStringLiteral("无法列出:") + Engine.GetErrorText());
        return;
    }
    const int lastYear = Engine.CurrentYear() - 1;

    // A directory reached again through a link would make the walk endless.
    walkPath->append(QFileInfo(localDirectory).canonicalFilePath());
    QStringList subdirectories;
    QDirIterator entries(localDirectory, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (entries.hasNext() && !Stopping()) {
        entries.next();
        const QFileInfo entry = entries.fileInfo();
        if (entry.isDir()) {
            subdirectories.append(entry.fileName());
            continue;
        }
        // Only regular files: reading a pipe or a device would never end. A
        // fetch in progress of a download job over the same folder is not sent.
        if (!entry.isFile() || PartialDownload::IsPartialName(entry.fileName()))
            continue;
        UploadIfDiffers(index, entry.fileName(), entry, JoinRemote(remoteDirectory, entry.fileName()), lastYear);
    }

    if (depth + 1 < FtpSyncEngine::MaxDepth) {
        for (const QString& name : std::as_const(subdirectories)) {
            if (Stopping() || WalkLimitReached)
                break;
            const QString local = JoinLocal(localDirectory, name) + LocalSeparator;
            if (walkPath->contains(QFileInfo(local).canonicalFilePath()))
                continue;
            SyncUpLevel(JoinRemote(remoteDirectory, name), local, depth + 1, walkPath);
        }
    }
    walkPath->removeLast();
}

void SyncRun::SyncUpFile(const QString& remotePath, const QString& localPath)
{
    // The file is compared with its entry in the listing of its remote folder.
    const qsizetype slash = remotePath.lastIndexOf(u'/');
    const QString remoteDirectory = slash < 0 ? QString() : remotePath.left(slash);
    const QString remoteName = slash < 0 ? remotePath : remotePath.mid(slash + 1);
    const QFileInfo local(localPath);
    if (!local.isFile() || remoteName.isEmpty()) {
        Fail(localPath, QStringLiteral("本地文件不存在"));
        return;
    }
    RemoteIndex index;
    BuildRemoteIndex(remoteDirectory.isEmpty() && slash == 0 ? QStringLiteral("/") : remoteDirectory, &index);
    UploadIfDiffers(index, remoteName, local, remotePath, Engine.CurrentYear() - 1);
}

bool FtpSyncEngine::IsListedTimeEarlier(const CalendarTime& remoteTime, CalendarTime localTime, int lastYear)
{
    // A listing that gave a date of an earlier year and no time of day is
    // compared by date alone.
    if (remoteTime.Year <= lastYear && remoteTime.Hour == 0 && remoteTime.Minute == 0 && remoteTime.Second == 0) {
        localTime.Hour = 0;
        localTime.Minute = 0;
        localTime.Second = 0;
    }
    // Listings give minutes: a file sent within the minute of its change
    // would otherwise look older on the server at every run.
    if (remoteTime.Second == 0)
        localTime.Second = 0;
    const auto fields = [](const CalendarTime& t) { return std::tie(t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second); };
    return fields(remoteTime) < fields(localTime);
}

bool SyncRun::PutFile(const QString& localPath, const QString& remotePath)
{
    FtpClient& connection = Engine.Client();
    connection.Command(QStringLiteral("REST %1").arg(0));
    // The local file is opened first, so a file that cannot be read never
    // costs the remote copy its content.
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly)) {
        Fail(localPath, QStringLiteral("无法读取本地文件:") + file.errorString());
        return false;
    }
    if (!connection.OpenFileForWriting(remotePath)) {
        Fail(remotePath, QStringLiteral("无法写入远程文件:") + Engine.GetErrorText());
        return false;
    }
    char* buffer = Engine.TransferBuffer();
    const qint64 total = file.size();
    qint64 done = 0;
    bool sent = true;
    for (;;) {
        const qint64 count = file.read(buffer, FtpSyncEngine::BufferSize);
        if (count < 0) {
            sent = false;
            break;
        }
        if (count == 0)
            break;
        if (!connection.WriteFile(buffer, count)) {
            sent = false;
            break;
        }
        done += count;
        if (Sink != nullptr)
            Sink->TransferProgress(Job.Index, remotePath, done, total);
    }
    file.close();
    // Closing the data connection is what completes the stored file.
    sent = connection.CloseFile() && sent;
    if (!sent && !Stopping())
        Fail(remotePath, QStringLiteral("发送失败:") + Engine.GetErrorText());
    return sent;
}
