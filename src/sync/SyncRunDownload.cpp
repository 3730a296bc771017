#include "sync/SyncRun.h"

#include "sync/FtpSyncEngine.h"

#include "platform/LocalFileTimes.h"
#include "platform/LocalPath.h"
#include "ftp/RemotePath.h"
#include "sync/StatusSink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <tuple>

namespace {

constexpr int Attempts = 3;
constexpr auto ReconnectWait = std::chrono::milliseconds(15);

// Names that would leave the local directory or cannot be a local name.
bool IsUnsafeName(const QString& name)
{
    return name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(u'/')
        || name.contains(u'\\') || name.contains(QChar(0)) || name.contains(u'\r') || name.contains(u'\n');
}

bool IsLater(const CalendarTime& a, const CalendarTime& b)
{
    const auto fields = [](const CalendarTime& t) { return std::tie(t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second); };
    return fields(a) > fields(b);
}

} // namespace

void SyncRun::SyncDown(const QString& remoteDirectory, const QString& localDirectory)
{
    SyncDownLevel(remoteDirectory, localDirectory, 0);
}

void SyncRun::SyncDownLevel(const QString& remoteDirectory, QString localDirectory, int depth)
{
    const bool isFile = Job.Job.IsFile;
    if (isFile) {
        // The local location names the file; its folder receives it.
        const qsizetype slash = localDirectory.lastIndexOf(LocalSeparator);
        if (slash > 0)
            localDirectory.truncate(slash);
    }
    if (!DryRun)
        QDir().mkdir(localDirectory);

    QList<FtpFindRecord> records;
    if (!Engine.Client().FindFiles(remoteDirectory, &records)) {
        if (!Stopping())
            Fail(remoteDirectory, QStringLiteral("无法列出:") + Engine.GetErrorText());
        return;
    }

    QStringList subdirectories;
    for (const FtpFindRecord& record : std::as_const(records)) {
        if (Stopping())
            return;
        if (IsUnsafeName(record.Name))
            continue;
        if (record.IsDirectory) {
            subdirectories.append(record.Name);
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

    if (depth + 1 >= FtpSyncEngine::MaxDepth)
        return;
    for (const QString& name : std::as_const(subdirectories)) {
        if (Stopping())
            return;
        SyncDownLevel(JoinRemote(remoteDirectory, name), JoinLocal(localDirectory, name), depth + 1);
    }
}

void SyncRun::FetchWithAttempts(const QString& localPath, const QString& remotePath, const CalendarTime& remoteTime,
    qint64 remoteSize)
{
    bool connected = true;
    LastFetchFailure.clear();
    for (int attempt = 0; attempt < Attempts && !Stopping(); ++attempt) {
        if (connected && GetFile(localPath, remotePath, remoteTime, remoteSize, attempt == 0)) {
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
    qint64 remoteSize, bool fresh)
{
    FtpClient& connection = Engine.Client();
    bool restarted = false;
    if (!fresh && QFileInfo::exists(localPath))
        restarted = connection.Command(QStringLiteral("REST %1").arg(QFileInfo(localPath).size()));
    if (!connection.OpenFileForReading(remotePath)) {
        LastFetchFailure = QStringLiteral("无法读取远程文件:") + Engine.GetErrorText();
        return false;
    }

    QFile file(localPath);
    const bool append = !fresh && restarted;
    const QIODevice::OpenMode mode = append ? QIODevice::WriteOnly | QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate;
    bool written = false;
    QString writeError;
    if (file.open(mode)) {
        char* buffer = Engine.TransferBuffer();
        qint64 done = file.size();
        written = true;
        for (;;) {
            const qint64 count = connection.ReadFile(buffer, FtpSyncEngine::BufferSize);
            if (count <= 0)
                break;
            // A full disk ends the attempt; the next one resumes from what was written.
            if (file.write(buffer, count) != count) {
                writeError = QString::fromLocal8Bit(std::strerror(errno));
                written = false;
                break;
            }
            done += count;
            if (Sink != nullptr)
                Sink->TransferProgress(Job.Index, remotePath, done, remoteSize);
        }
        if (written && !file.flush()) {
            writeError = QString::fromLocal8Bit(std::strerror(errno));
            written = false;
        }
        file.close();
        LocalFileTimes::SetLastWriteTime(localPath, remoteTime);
    }
    const QFileInfo result(localPath);
    const bool complete = result.exists() && result.size() == remoteSize;
    connection.CloseFile();
    if (!written)
        LastFetchFailure = QStringLiteral("无法写入本地文件:") + (writeError.isEmpty() ? file.errorString() : writeError);
    else if (!complete)
        LastFetchFailure = QStringLiteral("传输不完整:%1/%2字节").arg(result.size()).arg(remoteSize);
    return complete;
}
