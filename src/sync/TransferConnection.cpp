#include "sync/TransferConnection.h"

#include "sync/LocalFileState.h"
#include "sync/PartialDownload.h"
#include "sync/RateMeter.h"
#include "sync/SpeedLimiter.h"
#include "sync/RunConnection.h"
#include "sync/StatusSink.h"
#include "sync/SyncLimits.h"
#include "sync/UploadClockOffset.h"

#include <QFile>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

constexpr int Attempts = 3;
constexpr auto ReconnectWait = std::chrono::milliseconds(15);

TransferResult Failed(const QString& path, const QString& reason)
{
    return TransferResult {TransferResultKind::Failed, FailedTransfer {path, reason}};
}

TransferResult Lost(const QString& path, const QString& error)
{
    return TransferResult {TransferResultKind::ConnectionLost, FailedTransfer {path, QStringLiteral("无法重新连接:") + error}};
}

TransferResult ServerFull(const QString& path, const QString& error)
{
    return TransferResult {TransferResultKind::ServerFull, FailedTransfer {path, QStringLiteral("服务器空间不足:") + error}};
}

} // namespace

TransferConnection::TransferConnection(RunConnection& connection, const SyncJob& login, StatusSink* sink, int slot,
    CancelTokenPtr cancel, TransferShares shares)
    : Connection(connection)
    , Buffer(std::make_unique_for_overwrite<char[]>(std::size_t(SyncLimits::BufferSize) + 1))
    , Login(login)
    , Sink(sink)
    , Slot(slot)
    , Cancel(std::move(cancel))
    , Shares(shares)
{
}

qint64 TransferConnection::Allowance(qint64 wanted)
{
    return Shares.Limiter != nullptr ? Shares.Limiter->Acquire(wanted, Cancel.get()) : wanted;
}

void TransferConnection::Moved(qint64 allowed, qint64 moved)
{
    moved = std::max<qint64>(moved, 0);
    if (Shares.Limiter != nullptr)
        Shares.Limiter->Return(allowed - moved);
    if (Shares.Meter != nullptr && moved > 0)
        Shares.Meter->Moved(moved);
}

TransferResult TransferConnection::Move(const TransferTask& task)
{
    if (Stopping())
        return TransferResult {TransferResultKind::Stopped, {}};
    // A connection lost with the file before is made again before this one moves.
    if (!Connection.IsConnected() && !Reconnect())
        return Lost(task.RemotePath.Text, ConnectError);
    if (task.Way == TransferTask::Direction::Send) {
        PostStatus(task.Name);
        return Send(task);
    }
    TransferTask fetch = task;
    if (task.AskExactTime || task.OnlyIfNewer) {
        QDateTime exact;
        if (!QueryExactTime(task, &exact))
            return Lost(task.RemotePath.Text, ConnectError);
        if (task.OnlyIfNewer) {
            const bool newer = exact.isValid() ? exact.toSecsSinceEpoch() > task.LocalTime.toSecsSinceEpoch() : task.NewerIfUnknown;
            if (!newer)
                return TransferResult {TransferResultKind::NotNeeded, {}};
        }
        if (exact.isValid())
            fetch.RemoteTime = exact;
    }
    PostStatus(task.Name);
    return Fetch(fetch);
}

bool TransferConnection::QueryExactTime(const TransferTask& task, QDateTime* exact)
{
    const QByteArray& path = task.RemotePath.Bytes;
    const auto ask = [&] { return bool(Connection.ExactTime(path, !task.OnlyIfNewer, exact)); };
    if (ask())
        return true;
    *exact = QDateTime();
    // No answer from a connection that went away says nothing about the file.
    if (Connection.IsConnected())
        return true;
    if (!Reconnect())
        return false;
    if (!ask())
        *exact = QDateTime();
    return true;
}

bool TransferConnection::Reconnect()
{
    const RemoteResult connected = Connection.Connect(Login);
    ConnectError = connected.Text;
    return bool(connected);
}

void TransferConnection::PostStatus(const QString& text)
{
    if (Sink != nullptr)
        Sink->StatusPosted(Slot, text);
}

bool TransferConnection::Stopping() const
{
    return Cancel && Cancel->IsCancelled();
}

TransferResult TransferConnection::Fetch(const TransferTask& task)
{
    const QString& path = task.RemotePath.Text;
    bool connected = true;
    QString failure;
    for (int attempt = 0; attempt < Attempts && !Stopping(); ++attempt) {
        const Attempt end = connected ? GetFile(task, &failure) : Attempt::Failed;
        if (end == Attempt::Arrived)
            return TransferResult {};
        // Another attempt would only fill the disk again.
        if (end == Attempt::DiskFull)
            return TransferResult {TransferResultKind::LocalDiskFull, FailedTransfer {path, failure}};
        if (Stopping())
            break;
        PostStatus(QStringLiteral("尝试续传(%1):%2").arg(QString::number(attempt + 1), path));
        std::this_thread::sleep_for(ReconnectWait);
        connected = Reconnect();
        if (!connected)
            failure = QStringLiteral("无法重新连接:") + ConnectError;
    }
    if (Stopping())
        return TransferResult {TransferResultKind::Stopped, {}};
    TransferResult result = Failed(path, failure);
    if (!connected)
        result.Kind = TransferResultKind::ConnectionLost;
    return result;
}

TransferConnection::Attempt TransferConnection::GetFile(const TransferTask& task, QString* failure)
{
    failure->clear();
    const qint64 remoteSize = task.RemoteSize;
    PartialDownload partial(task.LocalPath, remoteSize, task.RemoteTime);
    const qint64 resumeAt = partial.ResumableLength();
    QString error;
    const auto localFailure = [&] {
        if (partial.OutOfSpace()) {
            *failure = QStringLiteral("本地磁盘空间不足:") + error;
            return Attempt::DiskFull;
        }
        *failure = QStringLiteral("无法写入本地文件:") + error;
        return Attempt::Failed;
    };
    // Every byte arrived before: only the rename was left to do.
    if (resumeAt > 0 && resumeAt == remoteSize) {
        if (partial.Open(true, &error) && partial.Commit(&error))
            return Attempt::Arrived;
        return localFailure();
    }
    qint64 from = 0;
    if (const RemoteResult opened = Connection.OpenForReading(task.RemotePath.Bytes, resumeAt, &from); !opened) {
        *failure = QStringLiteral("无法读取远程文件:") + opened.Text;
        return Attempt::Failed;
    }
    const bool restarted = from > 0;
    if (!partial.Open(restarted, &error)) {
        Connection.CloseFile();
        return localFailure();
    }
    qint64 done = restarted ? resumeAt : 0;
    for (;;) {
        const qint64 allowed = Allowance(SyncLimits::BufferSize);
        if (allowed == 0) {
            *failure = QStringLiteral("传输中断");
            break;
        }
        qint64 count = 0;
        const RemoteResult read = Connection.Read(Buffer.get(), allowed, &count);
        Moved(allowed, count);
        if (!read) {
            *failure = QStringLiteral("传输中断:") + read.Text;
            break;
        }
        if (count == 0)
            break;
        // More than the listing said: the file is not the one listed, and an
        // endless stream must not fill the disk.
        if (count > remoteSize - done) {
            Connection.CloseFile();
            *failure = QStringLiteral("传输超出列出的大小:%1字节").arg(remoteSize);
            return Attempt::Failed;
        }
        // A full disk ends the attempt; the next one resumes from what was written.
        if (!partial.Write(Buffer.get(), count, &error)) {
            Connection.CloseFile();
            return localFailure();
        }
        done += count;
        if (Sink != nullptr)
            Sink->TransferProgress(Slot, task.RemotePath.Text, done, remoteSize);
    }
    Connection.CloseFile();
    if (done < remoteSize) {
        if (failure->isEmpty())
            *failure = QStringLiteral("传输不完整:%1/%2字节").arg(done).arg(remoteSize);
        return Attempt::Failed;
    }
    if (!partial.Commit(&error))
        return localFailure();
    return Attempt::Arrived;
}

TransferResult TransferConnection::Send(const TransferTask& task)
{
    const ServerPath& remotePath = task.RemotePath;
    // The local file is opened first, so a file that cannot be read never
    // costs the remote copy its content.
    QFile file(task.LocalPath);
    const std::optional<LocalFileState> before = file.open(QIODevice::ReadOnly) ? LocalFileState::Of(file.handle()) : std::nullopt;
    if (!before)
        return Failed(task.LocalPath, QStringLiteral("无法读取本地文件:") + file.errorString());
    if (const RemoteResult opened = Connection.OpenForWriting(remotePath.Bytes); !opened) {
        if (opened.Kind == RemoteResultKind::NoRoom)
            return ServerFull(remotePath.Text, opened.Text);
        return Failed(remotePath.Text, QStringLiteral("无法写入远程文件:") + opened.Text);
    }
    // Only what the file held as the send began goes out, and only while it
    // stays so: a copy cut short by a change is sent again by the next run.
    const qint64 total = before->Size;
    qint64 done = 0;
    bool sent = true;
    RemoteResult failure;
    bool unchanged = true;
    while (unchanged) {
        const qint64 wanted = std::min<qint64>(SyncLimits::BufferSize, total - done);
        const qint64 allowed = wanted > 0 ? Allowance(wanted) : 0;
        // Nothing allowed of a piece still wanted: the run was stopped meanwhile.
        const qint64 count = wanted > 0 && allowed == 0 ? -1 : file.read(Buffer.get(), allowed);
        if (count < 0) {
            Moved(allowed, 0);
            sent = false;
            break;
        }
        unchanged = LocalFileState::Of(file.handle()) == before;
        if (count == 0 || !unchanged) {
            Moved(allowed, 0);
            break;
        }
        const RemoteResult written = Connection.Write(Buffer.get(), count);
        Moved(allowed, written ? count : 0);
        if (!written) {
            failure = written;
            sent = false;
            break;
        }
        done += count;
        if (Sink != nullptr)
            Sink->TransferProgress(Slot, remotePath.Text, done, total);
    }
    file.close();
    // Closing the data connection is what completes the stored file.
    if (const RemoteResult closed = Connection.CloseFile(); !closed) {
        failure = closed;
        sent = false;
    }
    if (!sent) {
        if (Stopping())
            return TransferResult {TransferResultKind::Stopped, {}};
        if (failure.Kind == RemoteResultKind::NoRoom)
            return ServerFull(remotePath.Text, failure.Text);
        return Failed(remotePath.Text, QStringLiteral("发送失败:") + failure.Text);
    }
    // The first file sent shows how the server's clock reads, before MFMT changes its time.
    if (task.ClockOffset != nullptr && !ClockOffsetMeasured && Connection.TellsExactTimes()) {
        ClockOffsetMeasured = true;
        const QDateTime sentAt = QDateTime::currentDateTimeUtc();
        QDateTime reported;
        if (Connection.ExactTime(remotePath.Bytes, false, &reported))
            task.ClockOffset->Measure(reported, sentAt);
    }
    // Otherwise the copy carries the time the server stored it, later than
    // the local file's. After a change that came once the last piece was
    // out, this older time has the next run send the file again.
    if (Connection.SetsTimes())
        Connection.SetTime(remotePath.Bytes, task.LocalTime);
    if (!unchanged)
        return Failed(task.LocalPath, QStringLiteral("在上传时被修改"));
    return TransferResult {};
}
