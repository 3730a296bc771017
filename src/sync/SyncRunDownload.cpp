#include "sync/SyncRun.h"

#include "sync/FtpSyncEngine.h"

#include "platform/LocalFileTimes.h"
#include "platform/LocalPath.h"
#include "ftp/RemotePath.h"
#include "sync/PartialDownload.h"
#include "sync/StatusSink.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <tuple>

#include <sys/stat.h>

namespace {

constexpr int Attempts = 3;
constexpr auto ReconnectWait = std::chrono::milliseconds(15);

// Names that would leave the local directory or cannot be a local name.
bool IsUnsafeName(const QString& name)
{
    return name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(u'/')
        || name.contains(u'\\') || name.contains(QChar(0)) || name.contains(u'\r') || name.contains(u'\n');
}

// The folder that receives a level's files, one level created; false with
// the reason when it is not a folder and cannot become one.
bool EnsureLocalFolder(const QString& path, bool create, QString* error)
{
    if (create && ::mkdir(QFile::encodeName(path).constData(), 0777) != 0 && errno != EEXIST) {
        *error = QStringLiteral("无法创建本地目录:") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const QFileInfo folder(path);
    if (folder.isDir() || (!create && !folder.exists()))
        return true;
    *error = QStringLiteral("本地位置不是目录");
    return false;
}

// Takes a folder off the walk's path however its level ends.
struct WalkStep {
    QList<QByteArray>* Path;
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

} // namespace

void SyncRun::SyncDown(const QString& remoteDirectory, const QString& localDirectory)
{
    QList<QByteArray> walkPath;
    SyncDownLevel(remoteDirectory, Engine.ToAnsi(remoteDirectory), localDirectory, 0, &walkPath);
}

bool SyncRun::EntersLoop(const QByteArray& resolvePath, QList<QByteArray>* walkPath)
{
    // Where the folder really is, so that a link back up the walk is never
    // entered; a server that will not say is taken at the path as given.
    QByteArray where;
    if (!Engine.Client().FolderIdentity(resolvePath, &where))
        where = "path:" + resolvePath;
    if (walkPath->contains(where))
        return true;
    walkPath->append(where);
    return false;
}

bool SyncRun::WithinWalkLimits(const QString& folder, qsizetype entries)
{
    const FtpSyncEngine::WalkLimits& limits = Engine.Limits();
    ++FoldersVisited;
    EntriesVisited += entries;
    if (!WalkLimitReached && FoldersVisited <= limits.Folders && EntriesVisited <= limits.Entries)
        return true;
    if (!WalkLimitReached)
        Fail(folder, QStringLiteral("超出单次同步的上限(%1个目录,%2个条目),其余未同步").arg(limits.Folders).arg(limits.Entries));
    WalkLimitReached = true;
    return false;
}

void SyncRun::SyncDownLevel(const QString& remoteDirectory, const QByteArray& resolvePath, QString localDirectory,
    int depth, QList<QByteArray>* walkPath)
{
    const bool isFile = Job.Job.IsFile;
    if (!isFile && EntersLoop(resolvePath, walkPath))
        return;
    const WalkStep step {isFile ? nullptr : walkPath};
    if (isFile) {
        // The local location names the file; its folder receives it.
        const qsizetype slash = localDirectory.lastIndexOf(LocalSeparator);
        if (slash > 0)
            localDirectory.truncate(slash);
    }
    QString folderError;
    if (!EnsureLocalFolder(localDirectory, !DryRun, &folderError)) {
        // Nothing of this folder could land anywhere: it fails once, not file by file.
        Fail(localDirectory, folderError);
        return;
    }

    QList<FtpFindRecord> records;
    if (!Engine.Client().FindFiles(remoteDirectory, &records)) {
        if (!Stopping())
            Fail(remoteDirectory, QStringLiteral("无法列出:") + Engine.GetErrorText());
        return;
    }
    if (!WithinWalkLimits(remoteDirectory, records.size()))
        return;

    QList<FtpFindRecord> subdirectories;
    for (const FtpFindRecord& record : std::as_const(records)) {
        if (Stopping())
            return;
        // A remote file of one of our partial names would land on a partial file.
        if (IsUnsafeName(record.Name) || PartialDownload::IsPartialName(record.Name))
            continue;
        if (record.IsDirectory) {
            subdirectories.append(record);
            continue;
        }
        const QString localPath = JoinLocal(localDirectory, record.Name);
        const QString remotePath = isFile ? remoteDirectory : JoinRemote(remoteDirectory, record.Name);
        const CalendarTime remoteTime = Engine.ConvertListedTime(record.LastWrite, record.HasListedYear);
        const qint64 remoteSize = record.HasSize() ? record.Size : Engine.QueryRemoteSize(remotePath);

        const QFileInfo local(localPath);
        QString reason = QStringLiteral("missing");
        if (local.exists()) {
            const bool sameSize = local.size() == remoteSize;
            if (sameSize && !IsLater(remoteTime, LocalFileTimes::LastWriteTime(local)))
                continue;
            reason = sameSize ? QStringLiteral("newer") : QStringLiteral("size differs");
        }
        if (DryRun) {
            ++TransferCount;
            if (Sink != nullptr)
                Sink->WouldTransfer(Job.Index, remotePath, reason);
            continue;
        }
        PostStatus(record.Name);
        FetchWithAttempts(localPath, remotePath, remoteTime, remoteSize);
    }

    // A file job fetches its one file.
    if (isFile || depth + 1 >= FtpSyncEngine::MaxDepth)
        return;
    const QByteArray listed = Engine.ToAnsi(remoteDirectory);
    QByteArray here; // where this folder really is, asked for only when a link needs it
    for (const FtpFindRecord& folder : std::as_const(subdirectories)) {
        if (Stopping() || WalkLimitReached)
            return;
        QByteArray resolvePath = JoinRemote(listed, Engine.ToAnsi(folder.Name));
        // A link is resolved from where its folder really is, as the server would.
        if (folder.IsLink && !folder.LinkTarget.isEmpty()) {
            const QByteArray target = Engine.ToAnsi(folder.LinkTarget);
            if (!target.startsWith('/') && here.isEmpty() && !Engine.Client().ResolveDirectory(listed, &here))
                here = listed;
            resolvePath = target.startsWith('/') ? target : JoinRemote(here, target);
        }
        SyncDownLevel(JoinRemote(remoteDirectory, folder.Name), resolvePath, JoinLocal(localDirectory, folder.Name),
            depth + 1, walkPath);
    }
}

void SyncRun::FetchWithAttempts(const QString& localPath, const QString& remotePath, const CalendarTime& remoteTime,
    qint64 remoteSize)
{
    bool connected = true;
    LastFetchFailure.clear();
    for (int attempt = 0; attempt < Attempts && !Stopping(); ++attempt) {
        if (connected && GetFile(localPath, remotePath, remoteTime, remoteSize)) {
            ++TransferCount;
            return;
        }
        if (Stopping())
            break;
        PostStatus(QStringLiteral("尝试续传(%1):%2").arg(QString::number(attempt + 1), remotePath));
        std::this_thread::sleep_for(ReconnectWait);
        connected = Reconnect();
        if (!connected)
            LastFetchFailure = QStringLiteral("无法重新连接:") + Engine.GetErrorText();
    }
    if (Stopping())
        return;
    if (!connected) {
        NetworkError = true;
        PostStatus(QStringLiteral("传输失败:") + remotePath);
    }
    Fail(remotePath, LastFetchFailure);
}

bool SyncRun::GetFile(const QString& localPath, const QString& remotePath, const CalendarTime& remoteTime,
    qint64 remoteSize)
{
    FtpClient& connection = Engine.Client();
    LastFetchFailure.clear();
    PartialDownload partial(localPath, remoteSize, remoteTime);
    const qint64 resumeAt = partial.ResumableLength();
    QString error;
    // Every byte arrived before: only the rename was left to do.
    if (resumeAt > 0 && resumeAt == remoteSize) {
        if (partial.Open(true, &error) && partial.Commit(&error))
            return true;
        LastFetchFailure = QStringLiteral("无法写入本地文件:") + error;
        return false;
    }
    const bool restarted = resumeAt > 0 && connection.Command(QStringLiteral("REST %1").arg(resumeAt));
    if (!connection.OpenFileForReading(remotePath)) {
        LastFetchFailure = QStringLiteral("无法读取远程文件:") + Engine.GetErrorText();
        return false;
    }

    if (!partial.Open(restarted, &error)) {
        connection.CloseFile();
        LastFetchFailure = QStringLiteral("无法写入本地文件:") + error;
        return false;
    }
    char* buffer = Engine.TransferBuffer();
    qint64 done = restarted ? resumeAt : 0;
    for (;;) {
        const qint64 count = connection.ReadFile(buffer, FtpSyncEngine::BufferSize);
        if (count < 0) {
            LastFetchFailure = QStringLiteral("传输中断:") + Engine.GetErrorText();
            break;
        }
        if (count == 0)
            break;
        // More than the listing said: the file is not the one listed, and an
        // endless stream must not fill the disk.
        if (count > remoteSize - done) {
            connection.CloseFile();
            LastFetchFailure = QStringLiteral("传输超出列出的大小:%1字节").arg(remoteSize);
            return false;
        }
        // A full disk ends the attempt; the next one resumes from what was written.
        if (!partial.Write(buffer, count, &error)) {
            connection.CloseFile();
            LastFetchFailure = QStringLiteral("无法写入本地文件:") + error;
            return false;
        }
        done += count;
        if (Sink != nullptr)
            Sink->TransferProgress(Job.Index, remotePath, done, remoteSize);
    }
    connection.CloseFile();
    if (done < remoteSize) {
        if (LastFetchFailure.isEmpty())
            LastFetchFailure = QStringLiteral("传输不完整:%1/%2字节").arg(done).arg(remoteSize);
        return false;
    }
    if (!partial.Commit(&error)) {
        LastFetchFailure = QStringLiteral("无法写入本地文件:") + error;
        return false;
    }
    return true;
}
