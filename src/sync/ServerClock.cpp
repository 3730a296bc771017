#include "sync/ServerClock.h"

#include "sync/RunConnection.h"
#include "sync/ServerOffsetRange.h"

#include <QTimeZone>

namespace {

constexpr qint64 EarliestOffset = ServerOffsetRange::Earliest;
constexpr qint64 LatestOffset = ServerOffsetRange::Latest;
// Files whose MDTM may fail before the offset is given up for the run.
constexpr int Measurements = 3;

// The listed fields as if they were UTC, in seconds since 1970.
std::optional<qint64> ListedSeconds(const CalendarTime& listed)
{
    if (!listed.IsValid())
        return std::nullopt;
    return QDateTime(QDate(listed.Year, listed.Month, listed.Day), QTime(listed.Hour, listed.Minute, listed.Second),
        QTimeZone::utc())
        .toSecsSinceEpoch();
}

int Sign(qint64 value)
{
    return value < 0 ? -1 : value > 0 ? 1 : 0;
}

} // namespace

ServerClock::ServerClock(RunConnection& connection)
    : Connection(connection)
    , MeasurementsLeft(Measurements)
{
}

bool ServerClock::AsksModificationTimes() const
{
    return Connection.TellsExactTimes();
}

std::optional<int> ServerClock::Compare(
    const RemoteFileTime& remote, const QByteArray& remotePath, const QDateTime& local, const QDateTime& settledSince)
{
    bool ask = false;
    const std::optional<int> order = CompareWithoutAsking(remote, remotePath, local, &ask, settledSince);
    if (!ask)
        return order;
    QDateTime exact;
    ExactTime(remotePath, &exact);
    return CompareExact(remote, exact, local);
}

std::optional<int> ServerClock::CompareWithoutAsking(const RemoteFileTime& remote, const QByteArray& remotePath,
    const QDateTime& local, bool* ask, const QDateTime& settledSince)
{
    *ask = false;
    const qint64 localSeconds = local.toSecsSinceEpoch();
    if (remote.Exact.isValid())
        return Sign(remote.Exact.toSecsSinceEpoch() - localSeconds);
    if (!AsksModificationTimes())
        return std::nullopt;
    LearnOffset(remote, remotePath);
    QDateTime exact;
    // The measurement may have asked for this very file.
    if (remotePath == AskedPath)
        return CompareExact(remote, ExactTime(remotePath, &exact) ? exact : QDateTime(), local);
    const std::optional<qint64> listed = ListedSeconds(remote.Listed);
    if (listed && !remote.OfLink) {
        // The listing truncates the server's clock to its precision: the file
        // changed within [earliest, latest).
        const qint64 earliest = *listed - OffsetSeconds.value_or(LatestOffset);
        const qint64 latest = *listed + remote.PrecisionSeconds - OffsetSeconds.value_or(EarliestOffset);
        if (localSeconds < earliest)
            return 1;
        if (localSeconds >= latest)
            return -1;
        // The copy took the file's time and was left alone until after the
        // listed minute ended: the file has not changed since it was fetched.
        if (settledSince.isValid() && settledSince.toSecsSinceEpoch() >= latest)
            return 0;
    }
    *ask = true;
    return std::nullopt;
}

std::optional<int> ServerClock::CompareExact(const RemoteFileTime& remote, const QDateTime& exact, const QDateTime& local) const
{
    if (exact.isValid())
        return Sign(exact.toSecsSinceEpoch() - local.toSecsSinceEpoch());
    // Equal as far as the corrected listing shows.
    if (OffsetSeconds && ListedSeconds(remote.Listed) && !remote.OfLink)
        return 0;
    return std::nullopt;
}

QDateTime ServerClock::UnaskedTime(const RemoteFileTime& remote) const
{
    if (remote.Exact.isValid())
        return remote.Exact;
    const std::optional<qint64> listed = ListedSeconds(remote.Listed);
    if (OffsetSeconds && listed && !remote.OfLink)
        return QDateTime::fromSecsSinceEpoch(*listed - *OffsetSeconds, QTimeZone::utc());
    return {};
}

QDateTime ServerClock::TimeWithoutAsking(const RemoteFileTime& remote, const QByteArray& remotePath, bool* ask)
{
    *ask = false;
    if (remote.Exact.isValid() || !AsksModificationTimes())
        return remote.Exact;
    LearnOffset(remote, remotePath);
    // The measurement may have asked for this very file.
    QDateTime exact;
    if (remotePath == AskedPath && ExactTime(remotePath, &exact))
        return exact;
    *ask = remotePath != AskedPath;
    return UnaskedTime(remote);
}

void ServerClock::LearnOffset(const RemoteFileTime& remote, const QByteArray& remotePath)
{
    const std::optional<qint64> listed = ListedSeconds(remote.Listed);
    if (OffsetSeconds || MeasurementsLeft == 0 || remote.OfLink || remote.PrecisionSeconds != 60 || !listed)
        return;
    --MeasurementsLeft;
    QDateTime exact;
    if (!ExactTime(remotePath, &exact))
        return;
    // The listing cuts the server's clock to the minute, well inside a quarter hour.
    if (const std::optional<qint64> offset = ServerOffsetRange::Round(*listed - exact.toSecsSinceEpoch()))
        OffsetSeconds = *offset;
}

bool ServerClock::ExactTime(const QByteArray& remotePath, QDateTime* utc)
{
    if (remotePath != AskedPath) {
        AskedPath = remotePath;
        AskedTime = {};
        QDateTime answer;
        if (Connection.ExactTime(remotePath, false, &answer))
            AskedTime = answer;
    }
    *utc = AskedTime;
    return AskedTime.isValid();
}
