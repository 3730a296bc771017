#include "sync/FtpSyncEngine.h"

#include "ftp/RemotePath.h"
#include "ftp/ListedYear.h"
#include "platform/DecimalText.h"
#include "sync/SyncRun.h"
#include "sync/TransferPool.h"

#include <QStringEncoder>

namespace {

// Bytes of a LIST reply read for a size query; what lies beyond is not examined.
constexpr qint64 SizeQueryBytes = 65'535;

qint64 NumberAt(const QByteArray& text, qsizetype offset)
{
    return ReadDecimal(QByteArrayView(text).sliced(qBound<qsizetype>(0, offset, text.size())));
}

} // namespace

FtpSyncEngine::FtpSyncEngine()
    : Buffer(std::make_unique_for_overwrite<char[]>(std::size_t(BufferSize) + 1))
{
}

FtpSyncEngine::~FtpSyncEngine() = default;

void FtpSyncEngine::SetClock(NowFunction now)
{
    Now = std::move(now);
}

void FtpSyncEngine::SetCodePage(const QByteArray& codePage)
{
    Connection.SetCodePage(codePage);
    CodePage = codePage;
}

void FtpSyncEngine::SetTimeouts(const FtpClient::Timeouts& timeouts)
{
    Connection.SetTimeouts(timeouts);
}

void FtpSyncEngine::SetWalkLimits(const WalkLimits& limits)
{
    Walk = limits;
}

void FtpSyncEngine::SetCancelToken(CancelTokenPtr token)
{
    Cancel = token;
    Connection.SetCancelToken(std::move(token));
}

bool FtpSyncEngine::IsCancelled() const
{
    return Cancel && Cancel->IsCancelled();
}

void FtpSyncEngine::Abort()
{
    Connection.Abort();
    const std::lock_guard<std::mutex> locker(PoolLock);
    if (ActivePool != nullptr)
        ActivePool->Abort();
}

void FtpSyncEngine::SetTransferConnections(int connections)
{
    Connections = std::clamp(connections, 1, 8);
}

void FtpSyncEngine::AttachPool(TransferPool* pool)
{
    const std::lock_guard<std::mutex> locker(PoolLock);
    ActivePool = pool;
}

RunOutcome FtpSyncEngine::RunJob(const JobTable::TakenJob& job, StatusSink* sink, CancelTokenPtr cancel, bool dryRun)
{
    SetCancelToken(std::move(cancel));
    // The run's connects, its reconnects too, are as protected as the job asks.
    Connection.SetTls(job.Job.TLS, job.Job.TLSFingerprint);
    return SyncRun(*this, job, sink, Cancel, dryRun).Execute();
}

bool FtpSyncEngine::Connect(const QString& host, const QString& user, const QString& password, quint16 port, bool passive)
{
    LastResult = Connection.Connect(host, port, user, password, passive);
    return bool(LastResult);
}

QString FtpSyncEngine::GetErrorText() const
{
    return LastResult.Text();
}

bool FtpSyncEngine::ListRemoteDir(const QString& path, QStringList* entries)
{
    entries->clear();
    QList<RemoteEntry> listed;
    bool found = false;
    if (!ListRemoteEntries(path, &listed, &found) || !found)
        return false;
    for (const RemoteEntry& entry : std::as_const(listed))
        entries->append(entry.IsDirectory ? entry.Name : entry.Name + QStringLiteral(":1:") + QString::number(entry.Size));
    return true;
}

FtpResult FtpSyncEngine::ListRemoteEntries(const QString& path, QList<RemoteEntry>* entries, bool* found)
{
    entries->clear();
    QByteArray pathBytes;
    QList<FtpFindRecord> records;
    LastResult = Connection.Encode(path, &pathBytes);
    if (LastResult)
        LastResult = Connection.FindFiles(pathBytes, &records);
    if (found != nullptr)
        *found = !records.isEmpty();
    if (!LastResult)
        return LastResult;
    for (const FtpFindRecord& record : std::as_const(records)) {
        if (record.IsDirectory) {
            if (record.Name != QLatin1String(".") && record.Name != QLatin1String(".."))
                entries->append(RemoteEntry {record.Name, true, 0});
            continue;
        }
        const qint64 size = record.HasSize() ? record.Size : QueryRemoteSize(JoinRemote(pathBytes, record.RawName));
        entries->append(RemoteEntry {record.Name, false, size});
    }
    return LastResult;
}

qint64 FtpSyncEngine::QueryRemoteSize(const QString& path)
{
    QByteArray pathBytes;
    return Connection.Encode(path, &pathBytes) ? QueryRemoteSize(pathBytes) : 0;
}

qint64 FtpSyncEngine::QueryRemoteSize(const QByteArray& path)
{
    if (!Connection.CommandWithData("LIST " + path))
        return 0;
    qint64 filled = 0;
    while (filled < SizeQueryBytes) {
        qint64 count = 0;
        if (!Connection.ReadFile(Buffer.get() + filled, SizeQueryBytes - filled, &count) || count == 0)
            break;
        filled += count;
    }
    Connection.CloseFile();
    const QByteArray text(Buffer.get(), filled);

    // Listings whose group column reads "group": the size follows it.
    const qsizetype group = text.indexOf(" group ");
    if (group >= 0)
        return NumberAt(text, group + 7);
    // Otherwise the size stands right-aligned in the 17 bytes before the
    // space ahead of the name.
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray name = slash < 0 ? QByteArray() : path.mid(slash + 1);
    if (name.isEmpty())
        return 0;
    const qsizetype found = text.indexOf(name);
    if (found < 0)
        return 0;
    return NumberAt(text, found - 18);
}

CalendarTime FtpSyncEngine::ConvertListedTime(const CalendarTime& time, bool yearListed) const
{
    return ConvertListedTime(time, yearListed, LocalNow());
}

CalendarTime FtpSyncEngine::ConvertListedTime(const CalendarTime& time, bool yearListed, const QDateTime& localNow) const
{
    CalendarTime result = time;
    // A time of day instead of a year takes the listing parser's year rule; a
    // year the listing gave is kept.
    if (yearListed || (time.Hour == 0 && time.Minute == 0))
        return result;
    result.Year = RecentListedYear(time.Month, time.Day, time.Hour, time.Minute, localNow).value_or(time.Year);
    if (QDate::isValid(result.Year, result.Month, result.Day))
        result.DayOfWeek = QDate(result.Year, result.Month, result.Day).dayOfWeek() % 7;
    return result;
}

QDateTime FtpSyncEngine::LocalNow() const
{
    return QDateTime::fromSecsSinceEpoch(Now(), Qt::LocalTime);
}

int FtpSyncEngine::CurrentYear() const
{
    return LocalNow().date().year();
}

QByteArray FtpSyncEngine::ToAnsi(const QString& text) const
{
    QStringEncoder encoder(CodePage.constData());
    if (!encoder.isValid())
        return text.toUtf8();
    return encoder(text);
}

QString FtpSyncEngine::NamePart(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QString() : path.mid(slash + 1);
}
