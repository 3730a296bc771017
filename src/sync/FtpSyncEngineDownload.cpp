/*
 * Brings a remote folder tree, or one file, to the local disk. Each level lists its remote folder,
 * compares the files with the local ones, fetches those that differ and then descends into the
 * subfolders. FetchWithAttempts repeats GetFile over new connections, and GetFile resumes a
 * partial file where the server allows it. All of it relies on CurrentJob and the counters that
 * RunJob sets beforehand.
 */
#include "sync/FtpSyncEngine.h"

#include "platform/LocalFileTimes.h"
#include "platform/LocalPath.h"
#include "sync/RemotePath.h"
#include "sync/StatusSink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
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
    // Compares from year down to second, so 1 January 00:00 is later than 31 December 23:59 of the
    // year before. The weekday takes no part.
    const auto fields = [](const CalendarTime& t) { return std::tie(t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second); };
    return fields(a) > fields(b);
}

} // namespace

void FtpSyncEngine::SyncDown(const QString& remoteDirectory, const QString& localDirectory)
{
    SyncDownLevel(remoteDirectory, localDirectory, 0);
}

void FtpSyncEngine::SyncDownLevel(const QString& remoteDirectory, QString localDirectory, int depth)
{
    const bool isFile = CurrentJob.Job.IsFile;
    if (isFile) {
        // The local location names the file; its folder receives it.
        const qsizetype slash = localDirectory.lastIndexOf(LocalSeparator);
        if (slash > 0)
            localDirectory.truncate(slash);
    }
    // Makes one folder, not its parents; deeper in the walk the parent comes from the level above.
    if (!DryRun)
        QDir().mkdir(localDirectory);

    QList<FtpFindRecord> records;
    if (!Connection.FindFiles(remoteDirectory, &records) || records.isEmpty())
        return;

    QStringList subdirectories;
    for (const FtpFindRecord& record : std::as_const(records)) {
        if (Stopping())
            return;
        // Comes before the directory test so that folders are filtered too: "." would walk the
        // same folder again and ".." would climb out of it.
        if (IsUnsafeName(record.Name))
            continue;
        if (record.IsDirectory) {
            subdirectories.append(record.Name);
            continue;
        }
        const QString localPath = JoinLocal(localDirectory, record.Name);
        const QString remotePath = isFile ? remoteDirectory : JoinRemote(remoteDirectory, record.Name);
        const CalendarTime remoteTime = ConvertListedTime(record.LastWrite, record.HasListedYear);
        const qint64 remoteSize = record.HasSize() ? record.Size : QueryRemoteSize(remotePath);

        const QFileInfo local(localPath);
        QString reason = QStringLiteral("missing");
        if (local.exists()) {
            const bool sameSize = local.size() == remoteSize;
            // The time matters just when the sizes agree, and an equal time counts as up to date.
            // A different size is fetched even if the local file is the later one.
            if (sameSize && !IsLater(remoteTime, LocalFileTimes::LastWriteTime(local)))
                continue;
            reason = sameSize ? QStringLiteral("newer") : QStringLiteral("size differs");
        }
        if (DryRun) {
            // Counted as a transfer, so the closing status of a dry run gives the number of files
            // that would move.
            ++TransferCount;
            if (Sink != nullptr)
                Sink->WouldTransfer(remotePath, reason);
            continue;
        }
        PostStatus(record.Name);
        FetchWithAttempts(localPath, remotePath, remoteTime, remoteSize);
    }

    // The root is depth 0, so with a MaxDepth of 100 the deepest folder handled has depth 99.
    if (depth + 1 >= MaxDepth)
        return;
    for (const QString& name : std::as_const(subdirectories)) {
        if (Stopping())
            return;
        SyncDownLevel(JoinRemote(remoteDirectory, name), JoinLocal(localDirectory, name), depth + 1);
    }
}

void FtpSyncEngine::FetchWithAttempts(const QString& localPath, const QString& remotePath, const CalendarTime& remoteTime,
    qint64 remoteSize)
{
    const SyncJob& job = CurrentJob.Job;
    bool connected = true;
    for (int attempt = 0; attempt < Attempts && !Stopping(); ++attempt) {
        // Without a connection this attempt just waits and connects again. Only attempt 0 is
        // fresh; the second and third may resume.
        if (connected && GetFile(localPath, remotePath, remoteTime, remoteSize, attempt == 0)) {
            ++TransferCount;
            return;
        }
        ScratchText = QStringLiteral("尝试续传(%1):%2").arg(attempt + 1).arg(remotePath);
        PostStatus(ScratchText);
        std::this_thread::sleep_for(ReconnectWait);
        // Reconnects after the last attempt as well, so the next file does not start on the
        // session that failed.
        connected = Connect(job.Host, job.User, job.Pass, job.Port, job.PASV);
    }
    if (!connected) {
        NetworkError = true;
        PostStatus(QStringLiteral("传输失败:") + remotePath);
    }
}

bool FtpSyncEngine::GetFile(const QString& localPath, const QString& remotePath, const CalendarTime& remoteTime,
    qint64 remoteSize, bool fresh)
{
    bool restarted = false;
    if (!fresh && QFileInfo::exists(localPath)) {
        // With 700 of 1000 bytes on disk this sends "REST 700", and the server then sends the last
        // 300. It must come directly before the retrieval it applies to.
        CommandText = QStringLiteral("REST %1").arg(QFileInfo(localPath).size());
        restarted = Connection.Command(CommandText);
    }
    if (!Connection.OpenFileForReading(remotePath))
        return false;

    QFile file(localPath);
    // Appends only if the server accepted the restart; otherwise the data begins at byte 0 and
    // would land behind the old part, so the file is truncated.
    const bool append = !fresh && restarted;
    const QIODevice::OpenMode mode = append ? QIODevice::WriteOnly | QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate;
    if (file.open(mode)) {
        // 0 after truncating, the kept length when resuming, so progress counts from the right
        // place.
        qint64 done = file.size();
        for (;;) {
            const qint64 count = Connection.ReadFile(Buffer.data(), BufferSize);
            if (count <= 0)
                break;
            // A full disk ends the attempt; the next one resumes from what was written.
            if (file.write(Buffer.data(), count) != count)
                break;
            done += count;
            if (Sink != nullptr)
                Sink->TransferProgress(remotePath, done, remoteSize);
        }
        file.close();
        // Set after closing, since later writes would change it. The next run compares against
        // this time and finds the file up to date.
        LocalFileTimes::SetLastWriteTime(localPath, remoteTime);
    }
    const QFileInfo result(localPath);
    // Success is judged by the size on disk against the expected one, not by how the loop ended.
    const bool complete = result.exists() && result.size() == remoteSize;
    Connection.CloseFile();
    return complete;
}
