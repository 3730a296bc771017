/*
 * Serves single requests and whole job runs over one FTP connection. Requests go through
 * Connection, and most leave their result in LastResult, which GetErrorText reads. Settings, TLS
 * mode and cancel token must be in place before the calls they govern. RunJob lends Connection, or
 * an SFTP connection made for the job, to a SyncRun and publishes both under RunLock, so that
 * Abort can reach them from another thread.
 */
#include "sync/FtpSyncEngine.h"

#include "ftp/RemotePath.h"
#include "sync/ListedTime.h"
#include "sync/SftpRunConnection.h"
#include "sync/SpelledPath.h"
#include "sync/SyncRun.h"

#include <QStringEncoder>

FtpSyncEngine::FtpSyncEngine() = default;

FtpSyncEngine::~FtpSyncEngine() = default;

void FtpSyncEngine::TakeSettings(const RunSettings& settings)
{
    Settings = settings;
    Connection.TakeSettings(settings);
}

void FtpSyncEngine::SetTls(TlsMode mode, const QString& pinnedFingerprint)
{
    Connection.SetTls(mode, pinnedFingerprint);
}

void FtpSyncEngine::SetCancelToken(CancelTokenPtr token)
{
    Connection.SetCancelToken(std::move(token));
}

void FtpSyncEngine::Abort()
{
    Connection.Abort();
    // RunJob clears both pointers under this lock before the run and an SFTP connection are
    // destroyed, so neither can go away while it is being aborted here.
    const std::lock_guard<std::mutex> locker(RunLock);
    if (ActiveConnection != nullptr)
        ActiveConnection->Abort();
    if (ActiveRun != nullptr)
        ActiveRun->Abort();
}

RunOutcome FtpSyncEngine::RunJob(
    const JobTable::TakenJob& job, const RunSettings& settings, StatusSink* sink, CancelTokenPtr cancel, bool dryRun)
{
    TakeSettings(settings);
    // An SFTP job runs on a connection of its own kind.
    const std::unique_ptr<RunConnection> sftp
        = job.Job.Protocol == JobProtocol::Sftp ? std::make_unique<SftpRunConnection>(SftpConnectOptions {}, SftpTimeouts(settings.Timeouts)) : nullptr;
    // The SFTP connection is declared before the run and so outlives it. The cast gives both
    // branches one type, so the reference binds to the connection itself.
    RunConnection& connection = sftp ? *sftp : static_cast<RunConnection&>(Connection);
    SyncRun run(connection, settings, job, sink, std::move(cancel), dryRun);
    {
        const std::lock_guard<std::mutex> locker(RunLock);
        ActiveRun = &run;
        ActiveConnection = &connection;
    }
    // Runs without RunLock held; otherwise Abort would wait until the whole run had ended.
    const RunOutcome outcome = run.Execute();
    const std::lock_guard<std::mutex> locker(RunLock);
    ActiveRun = nullptr;
    ActiveConnection = nullptr;
    return outcome;
}

bool FtpSyncEngine::Connect(const QString& host, const QString& user, const QString& password, quint16 port, bool passive)
{
    return bool(Note(Connection.Connect(host, port, user, password, passive)));
}

QString FtpSyncEngine::GetErrorText() const
{
    return LastResult.Text;
}

const RemoteResult& FtpSyncEngine::Note(const RemoteResult& result)
{
    LastResult = result;
    return LastResult;
}

RemoteResult FtpSyncEngine::ListRemoteEntries(const QString& path, QList<RemoteEntry>* entries, bool* found)
{
    entries->clear();
    if (found != nullptr)
        *found = false;
    QByteArray pathBytes;
    if (!Note(Connection.Encode(path, &pathBytes)))
        return LastResult;
    return ListRemoteEntries(pathBytes, entries, found);
}

RemoteResult FtpSyncEngine::ListRemoteEntries(const QByteArray& path, QList<RemoteEntry>* entries, bool* found)
{
    entries->clear();
    QList<FtpFindRecord> records;
    Note(Connection.List(path, &records));
    // Set before the failure check, so records that arrived ahead of a failure still count. A
    // folder listing only "." and ".." is found, yet yields no entries.
    if (found != nullptr)
        *found = !records.isEmpty();
    if (!LastResult)
        return LastResult;
    for (FtpFindRecord& record : records) {
        if (record.IsDirectory && (record.Name == QLatin1String(".") || record.Name == QLatin1String("..")))
            continue;
        // Asked with the name's raw bytes. The answer bypasses Note, so it cannot turn a good
        // listing into a failed one.
        if (!record.IsDirectory && !record.HasSize())
            record.Size = Connection.SizeOf(JoinRemote(path, record.RawName));
        entries->append(RemoteEntry {std::move(record)});
    }
    return LastResult;
}

RemoteResult FtpSyncEngine::ResolvePath(const QString& text, ServerPath* path)
{
    return Note(ResolveSpelledPath(text, SpelledPathSteps::Of(Connection), path));
}

qint64 FtpSyncEngine::QueryRemoteSize(const QString& path)
{
    QByteArray pathBytes;
    // A path that cannot be encoded gives 0 and leaves LastResult as it was.
    return Connection.Encode(path, &pathBytes) ? Connection.SizeOf(pathBytes) : 0;
}

CalendarTime FtpSyncEngine::ConvertListedTime(const CalendarTime& time, bool yearListed) const
{
    return PlaceListedTime(time, yearListed, LocalNow());
}

QDateTime FtpSyncEngine::LocalNow() const
{
    return QDateTime::fromSecsSinceEpoch(Settings.Now(), Qt::LocalTime);
}

QByteArray FtpSyncEngine::ToAnsi(const QString& text) const
{
    QStringEncoder encoder(Settings.CodePage.constData());
    // A code page Qt has no encoder for falls back to UTF-8.
    if (!encoder.isValid())
        return text.toUtf8();
    return encoder(text);
}

QString FtpSyncEngine::NamePart(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    // "/a/b.txt" gives "b.txt"; "/a/" and a bare "b.txt" both give an empty string.
    return slash < 0 ? QString() : path.mid(slash + 1);
}
