#include "sync/SyncRun.h"

#include "platform/LocalFileTimes.h"
#include "platform/LocalPath.h"
#include "sync/ListedTime.h"
#include "sync/PartialDownload.h"
#include "sync/RemoteIndex.h"
#include "sync/RunConnection.h"
#include "sync/SyncLimits.h"
#include "sync/TransferPool.h"
#include "ftp/RemotePath.h"

#include <QDirIterator>
#include <QFileInfo>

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
    ServerPath remote;
    if (const RemoteResult typed = TypedRemotePath(remoteDirectory, &remote); !typed) {
        Fail(remoteDirectory, QStringLiteral("无法列出:") + typed.Text);
        return;
    }
    QStringList walkPath;
    SyncUpLevel(remote, localDirectory, false, 0, &walkPath);
}

RemoteResult SyncRun::RemoteChild(const ServerPath& folder, const QString& name, const RemoteIndex& index, ServerPath* path)
{
    if (const QByteArray* listed = index.ListedBytes(name)) {
        *path = folder.Join(name, *listed);
        return {};
    }
    QByteArray bytes;
    const RemoteResult encoded = Connection.Encode(name, &bytes);
    *path = folder.Join(name, bytes);
    return encoded;
}

RemoteResult SyncRun::BuildRemoteIndex(const ServerPath& remoteDirectory, RemoteIndex* index)
{
    QList<FtpFindRecord> records;
    // Listed ahead on another connection, or here where none did.
    if (!Pool->TakeListing(remoteDirectory.Bytes, &records)) {
        if (const RemoteResult listed = Connection.List(remoteDirectory.Bytes, &records); !listed)
            return listed;
    }
    for (const FtpFindRecord& record : std::as_const(records)) {
        index->InsertListedBytes(record.Name, record.RawName);
        if (record.IsDirectory)
            index->InsertFolder(record.Name);
        if (record.IsDirectory || index->Find(record.Name) != nullptr)
            continue;
        RemoteIndex::Entry entry;
        entry.Size = record.HasSize() ? record.Size : Connection.SizeOf(JoinRemote(remoteDirectory.Bytes, record.RawName));
        entry.LastWrite = RemoteFileTime::FromRecord(record, PlaceListedTime(record.LastWrite, record.HasListedYear, LocalNow));
        index->Insert(record.Name, entry);
    }
    return {};
}

void SyncRun::UploadIfDiffers(const RemoteIndex& index, const QString& name, const QFileInfo& local,
    const ServerPath& remotePath, int lastYear)
{
    const QString localPath = local.filePath();
    QString reason = QStringLiteral("missing");
    if (const RemoteIndex::Entry* remote = index.Find(name)) {
        const bool sameSize = local.size() == remote->Size;
        if (sameSize && !IsRemoteOlder(remote->LastWrite, remotePath, local, lastYear))
            return;
        reason = sameSize ? QStringLiteral("newer") : QStringLiteral("size differs");
    }
    if (DryRun) {
        ++TransferCount;
        Sink.WouldTransfer(Job.Index, localPath, reason);
        return;
    }
    TransferTask task;
    task.Way = TransferTask::Direction::Send;
    task.Name = name;
    task.LocalPath = localPath;
    task.RemotePath = remotePath;
    task.LocalTime = LocalFileTimes::LastWriteUtc(local);
    task.ClockOffset = &ClockOffset;
    Dispatch(std::move(task));
}

bool SyncRun::IsRemoteOlder(const RemoteFileTime& remote, const ServerPath& remotePath, const QFileInfo& local, int lastYear)
{
    // A server that gives its local time gives every time the offset later.
    const QDateTime localTime = LocalFileTimes::LastWriteUtc(local).addSecs(ClockOffset.Seconds());
    if (const std::optional<int> order = Clock.Compare(remote, remotePath.Bytes, localTime))
        return *order < 0;
    // A server that gives no time at all leaves the size to decide.
    if (!remote.Listed.IsValid())
        return false;
    return IsListedTimeEarlier(remote.Listed, LocalFileTimes::LastWriteTime(local), lastYear);
}

void SyncRun::SyncUpLevel(const ServerPath& remoteDirectory, const QString& localDirectory, bool listedAsFolder, int depth,
    QStringList* walkPath)
{
    if (!WithinWalkLimits(localDirectory, 0)) {
        Pool->DropListing(remoteDirectory.Bytes);
        return;
    }
    if (!DryRun && !listedAsFolder)
        Connection.MakeFolder(remoteDirectory.Bytes);
    RemoteIndex index;
    // A folder the server refuses to list is taken as empty; a listing that
    // broke off would have every file sent over copies that may be newer.
    if (const RemoteResult listed = BuildRemoteIndex(remoteDirectory, &index);
        !listed && listed.Kind != RemoteResultKind::Refused) {
        if (!Stopping())
            Fail(remoteDirectory.Text, QStringLiteral("无法列出:") + listed.Text);
        return;
    }
    const int lastYear = LocalNow.date().year() - 1;

    // A directory reached again through a link would make the walk endless.
    walkPath->append(QFileInfo(localDirectory).canonicalFilePath());
    QStringList subdirectories;
    QDirIterator entries(localDirectory, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (entries.hasNext() && !Stopping()) {
        entries.next();
        const QFileInfo entry = entries.fileInfo();
        // A folder left out is never entered, listed or made on the server.
        if (const FilterPattern* pattern = LeftOut(localDirectory, entry.fileName(), entry.isDir())) {
            NoteLeftOut(entry.filePath(), *pattern);
            continue;
        }
        if (entry.isDir()) {
            subdirectories.append(entry.fileName());
            continue;
        }
        // Only regular files: reading a pipe or a device would never end. A
        // fetch in progress of a download job over the same folder is not sent.
        if (!entry.isFile() || PartialDownload::IsPartialName(entry.fileName()))
            continue;
        ServerPath remotePath;
        if (const RemoteResult named = RemoteChild(remoteDirectory, entry.fileName(), index, &remotePath); !named) {
            Fail(remotePath.Text, QStringLiteral("无法写入远程文件:") + named.Text);
            continue;
        }
        UploadIfDiffers(index, entry.fileName(), entry, remotePath, lastYear);
    }

    if (depth + 1 < SyncLimits::MaxDepth) {
        // The run's further connections list the server's folders among
        // these while the walk goes down the first; last to first, so that
        // they are taken first to last.
        for (auto name = subdirectories.crbegin(); name != subdirectories.crend(); ++name) {
            ServerPath remoteFolder;
            if (index.HasFolder(*name) && RemoteChild(remoteDirectory, *name, index, &remoteFolder))
                Pool->OfferListing(remoteFolder.Bytes);
        }
        for (const QString& name : std::as_const(subdirectories)) {
            if (Stopping() || WalkLimitReached)
                break;
            const QString local = JoinLocal(localDirectory, name) + LocalSeparator;
            ServerPath remoteFolder;
            if (walkPath->contains(QFileInfo(local).canonicalFilePath())) {
                if (RemoteChild(remoteDirectory, name, index, &remoteFolder))
                    Pool->DropListing(remoteFolder.Bytes);
                continue;
            }
            if (const RemoteResult named = RemoteChild(remoteDirectory, name, index, &remoteFolder); !named) {
                Fail(remoteFolder.Text, QStringLiteral("无法列出:") + named.Text);
                continue;
            }
            SyncUpLevel(remoteFolder, local, index.HasFolder(name), depth + 1, walkPath);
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
    ServerPath folder;
    RemoteIndex index;
    ServerPath remote;
    RemoteResult named = TypedRemotePath(remoteDirectory.isEmpty() && slash == 0 ? QStringLiteral("/") : remoteDirectory, &folder);
    if (named) {
        BuildRemoteIndex(folder, &index);
        named = RemoteChild(folder, remoteName, index, &remote);
    }
    if (!named) {
        Fail(remotePath, QStringLiteral("无法写入远程文件:") + named.Text);
        return;
    }
    UploadIfDiffers(index, remoteName, local, remote, LocalNow.date().year() - 1);
}
