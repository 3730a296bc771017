#include "sync/SyncRun.h"

#include "platform/LocalFileTimes.h"
#include "platform/LocalPath.h"
#include "ftp/RemotePath.h"
#include "sync/ListedTime.h"
#include "sync/ListingPrint.h"
#include "sync/LocalFolder.h"
#include "sync/PartialDownload.h"
#include "sync/RunConnection.h"
#include "sync/SyncLimits.h"
#include "sync/TransferPool.h"

#include <QFileInfo>

#include <tuple>

namespace {

// The entries a listing shows for the folder itself and its parent.
bool IsFolderItself(const QString& name)
{
    return name == QLatin1String(".") || name == QLatin1String("..");
}

// Why an entry cannot be fetched under its name, empty when it can: a name
// that would leave the local directory or cannot be a local name, or one
// that would land on a partial file. "\\" is an ordinary character here.
QString NameRefusal(const QString& name, bool isDirectory)
{
    if (name.isEmpty() || IsFolderItself(name) || name.contains(u'/') || name.contains(QChar(0)) || name.contains(u'\r')
        || name.contains(u'\n'))
        return QStringLiteral("远程名称不能用作本地文件名");
    if (!isDirectory && PartialDownload::IsPartialName(name))
        return QStringLiteral("远程名称与未完成下载的临时文件同名");
    return {};
}

// A file job's local location names the file itself; its folder receives it.
void SplitFileLocation(const QString& location, QString* folder, QString* file)
{
    const qsizetype slash = location.lastIndexOf(LocalSeparator);
    *folder = slash > 0 ? location.left(slash) : slash == 0 ? QString(LocalSeparator) : QStringLiteral(".");
    *file = location.mid(slash + 1);
}

// Takes a folder off the walk's path however its level ends.
template <typename Folder>
struct WalkStep {
    QList<Folder>* Path;
    ~WalkStep()
    {
        if (Path != nullptr)
            Path->removeLast();
    }
};

bool IsLater(const CalendarTime& a, const CalendarTime& b)
{
    const auto fields = [](const CalendarTime& t) { return std::tie(t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second); };
    return fields(a) > fields(b);
}

// A comparison's answer, or the listed fields against the local ones where there is none.
bool NewerThanLocal(const std::optional<int>& order, const RemoteFileTime& remote, const QFileInfo& local)
{
    return order ? *order > 0 : IsLater(remote.Listed, LocalFileTimes::LastWriteTime(local));
}

} // namespace

void SyncRun::SyncDown(const QString& remoteDirectory, const QString& localDirectory)
{
    ServerPath remote;
    if (const RemoteResult typed = TypedRemotePath(remoteDirectory, &remote); !typed) {
        Fail(remoteDirectory, QStringLiteral("无法列出:") + typed.Text);
        return;
    }
    QList<WalkFolder> walkPath;
    SyncDownLevel(remote, remote.Bytes, {}, localDirectory, 0, &walkPath);
}

QByteArray SyncRun::ListedIdentity(const QByteArray& parent, const FtpFindRecord& folder)
{
    if (folder.IsLink)
        return {};
    if (!folder.Unique.isEmpty())
        return "unique:" + folder.Unique.toLatin1();
    // A plain folder cannot lead elsewhere: it is where its parent is, one name further.
    if (parent.startsWith("path:"))
        return JoinRemote(parent, folder.RawName);
    return {};
}

bool SyncRun::EntersLoop(const QByteArray& resolvePath, QByteArray where, QList<WalkFolder>* walkPath)
{
    // Where the folder really is, so that a link back up the walk is never
    // entered; a server that will not say is taken at the path as given.
    if (where.isEmpty() && !Connection.FolderIdentity(resolvePath, &where))
        where = "path:" + resolvePath;
    for (const WalkFolder& folder : std::as_const(*walkPath)) {
        if (folder.Identity == where)
            return true;
    }
    walkPath->append(WalkFolder {where, {}});
    return false;
}

bool SyncRun::RepeatsAnAncestor(QList<WalkFolder>* walkPath, const QList<FtpFindRecord>& records)
{
    QByteArray& listing = walkPath->last().Listing;
    listing = ListingPrint::Of(records);
    for (qsizetype at = 0; at + 1 < walkPath->size(); ++at) {
        if (walkPath->at(at).Listing == listing)
            return true;
    }
    return false;
}

bool SyncRun::WithinWalkLimits(const QString& folder, qsizetype entries)
{
    const WalkLimits& limits = Settings.Walk;
    ++FoldersVisited;
    EntriesVisited += entries;
    if (!WalkLimitReached && FoldersVisited <= limits.Folders && EntriesVisited <= limits.Entries)
        return true;
    if (!WalkLimitReached)
        Fail(folder, QStringLiteral("超出单次同步的上限(%1个目录,%2个条目),其余未同步").arg(limits.Folders).arg(limits.Entries));
    WalkLimitReached = true;
    return false;
}

void SyncRun::SyncDownLevel(const ServerPath& remoteDirectory, const QByteArray& resolvePath, const QByteArray& identity,
    QString localDirectory, int depth, QList<WalkFolder>* walkPath)
{
    const bool isFile = Job.Job.IsFile;
    if (!isFile && EntersLoop(resolvePath, identity, walkPath)) {
        Pool->DropListing(remoteDirectory.Bytes);
        return;
    }
    const WalkStep<WalkFolder> step {isFile ? nullptr : walkPath};
    QString localFileName;
    if (isFile)
        SplitFileLocation(QString(localDirectory), &localDirectory, &localFileName);
    QString folderError;
    if (!LocalFolder::Ensure(localDirectory, !DryRun, &folderError)) {
        // Nothing of this folder could land anywhere: it fails once, not file by file.
        Fail(localDirectory, folderError);
        Pool->DropListing(remoteDirectory.Bytes);
        return;
    }

    QList<FtpFindRecord> records;
    // Listed ahead on another connection, or here where none did.
    if (!Pool->TakeListing(remoteDirectory.Bytes, &records)) {
        if (const RemoteResult listed = Connection.List(remoteDirectory.Bytes, &records); !listed) {
            if (!Stopping())
                Fail(remoteDirectory.Text, QStringLiteral("无法列出:") + listed.Text);
            return;
        }
    }
    if (!WithinWalkLimits(remoteDirectory.Text, records.size()))
        return;
    // Its files are this one extra level; below it the same tree would start again.
    const bool loopCut = !isFile && RepeatsAnAncestor(walkPath, records);

    QList<FtpFindRecord> subdirectories;
    for (const FtpFindRecord& record : std::as_const(records)) {
        if (Stopping())
            return;
        if (record.IsDirectory && IsFolderItself(record.Name))
            continue;
        // A folder left out is never entered, listed or made here.
        if (const FilterPattern* pattern = LeftOut(localDirectory, record.Name, record.IsDirectory)) {
            NoteLeftOut(remoteDirectory.Join(record).Text, *pattern);
            continue;
        }
        // Skipped for its name, it is a file that did not arrive.
        if (const QString refusal = NameRefusal(record.Name, record.IsDirectory); !refusal.isEmpty()) {
            Fail(JoinRemote(remoteDirectory.Text, record.Name), refusal);
            continue;
        }
        if (record.IsDirectory) {
            subdirectories.append(record);
            continue;
        }
        const QString localPath = JoinLocal(localDirectory, localFileName.isEmpty() ? record.Name : localFileName);
        const ServerPath remotePath = isFile ? remoteDirectory : remoteDirectory.Join(record);
        const RemoteFileTime remoteTime
            = RemoteFileTime::FromRecord(record, PlaceListedTime(record.LastWrite, record.HasListedYear, LocalNow));
        const qint64 remoteSize = record.HasSize() ? record.Size : Connection.SizeOf(remotePath.Bytes);

        TransferTask task;
        task.Name = record.Name;
        task.LocalPath = localPath;
        task.RemotePath = remotePath;
        task.RemoteSize = remoteSize;
        const QFileInfo local(localPath);
        QString reason = QStringLiteral("missing");
        if (local.exists()) {
            const bool sameSize = local.size() == remoteSize;
            // A dry run asks here what the connections would ask.
            if (sameSize && !(DryRun ? IsRemoteNewer(remoteTime, remotePath, local) : MayBeNewer(remoteTime, remotePath, local, &task)))
                continue;
            reason = sameSize ? QStringLiteral("newer") : QStringLiteral("size differs");
        }
        if (DryRun) {
            ++TransferCount;
            Sink.WouldTransfer(Job.Index, remotePath.Text, reason);
            continue;
        }
        // Nothing fetched could be kept under a name the local disk refuses.
        QString nameError;
        if (!PartialDownload::NameFits(localPath, &nameError)) {
            Fail(remotePath.Text, nameError);
            continue;
        }
        task.RemoteTime = Clock.TimeWithoutAsking(remoteTime, remotePath.Bytes, &task.AskExactTime);
        // Invalid where the server gives no time at all: the file then keeps the time it arrived.
        if (!task.RemoteTime.isValid())
            task.RemoteTime = remoteTime.Listed.ToLocalDateTime();
        Dispatch(std::move(task));
    }

    if (loopCut && !subdirectories.isEmpty()) {
        const std::lock_guard<std::mutex> locker(ResultLock);
        CutLoops.append(remoteDirectory.Text);
    }
    // A file job fetches its one file.
    if (isFile || loopCut || depth + 1 >= SyncLimits::MaxDepth)
        return;
    const QByteArray& listed = remoteDirectory.Bytes;
    // The run's further connections list these while the walk goes down
    // the first; last to first, so that they are taken first to last.
    for (auto folder = subdirectories.crbegin(); folder != subdirectories.crend(); ++folder)
        Pool->OfferListing(JoinRemote(listed, folder->RawName));
    const QByteArray identityHere = walkPath->last().Identity;
    QByteArray here; // where this folder really is, asked for only when a link needs it
    for (const FtpFindRecord& folder : std::as_const(subdirectories)) {
        if (Stopping() || WalkLimitReached)
            return;
        QByteArray resolvePath = JoinRemote(listed, folder.RawName);
        // A link is resolved from where its folder really is, as the server would.
        if (folder.IsLink && !folder.RawLinkTarget.isEmpty()) {
            const QByteArray& target = folder.RawLinkTarget;
            if (!target.startsWith('/') && here.isEmpty() && !Connection.ResolveFolder(listed, &here))
                here = listed;
            resolvePath = target.startsWith('/') ? target : JoinRemote(here, target);
        }
        SyncDownLevel(remoteDirectory.Join(folder), resolvePath, ListedIdentity(identityHere, folder),
            JoinLocal(localDirectory, folder.Name), depth + 1, walkPath);
    }
}

bool SyncRun::IsRemoteNewer(const RemoteFileTime& remote, const ServerPath& remotePath, const QFileInfo& local)
{
    return NewerThanLocal(
        Clock.Compare(remote, remotePath.Bytes, LocalFileTimes::LastWriteUtc(local), LocalFileTimes::SettledSinceUtc(local)),
        remote, local);
}

bool SyncRun::MayBeNewer(const RemoteFileTime& remote, const ServerPath& remotePath, const QFileInfo& local, TransferTask* task)
{
    const QDateTime localTime = LocalFileTimes::LastWriteUtc(local);
    bool ask = false;
    const std::optional<int> order
        = Clock.CompareWithoutAsking(remote, remotePath.Bytes, localTime, &ask, LocalFileTimes::SettledSinceUtc(local));
    if (!ask)
        return NewerThanLocal(order, remote, local);
    // The connection that fetches asks, so that these questions spread over the run's connections.
    task->OnlyIfNewer = true;
    task->LocalTime = localTime;
    task->NewerIfUnknown = NewerThanLocal(Clock.CompareExact(remote, QDateTime(), localTime), remote, local);
    return true;
}
