#pragma once

#include "sync/RemoteFileTime.h"

#include <QDateTime>
#include <QByteArray>
#include <QString>

#include <optional>

class RunConnection;

// How the times a server lists relate to real time, learned on a run's
// connection: exact UTC times where the server gives them; otherwise the
// offset of its listing clock from UTC (the MDTM of one listed file against
// its listed time, to a quarter hour), and MDTM for a file the listing is
// too coarse to decide.
class ServerClock {
public:
    explicit ServerClock(RunConnection& connection);

    // Whether the remote file changed before (-1), in the same second as (0)
    // or after (1) the local time; nothing when the server gives no more than
    // calendar fields on an unknown clock.
    // settledSince: LocalFileTimes::SettledSinceUtc of a local copy fetched
    // from this file; where it lies after the end of the listed minute, a
    // change on the server since would show in a later minute, so no MDTM is needed.
    std::optional<int> Compare(const RemoteFileTime& remote, const QByteArray& remotePath, const QDateTime& local,
        const QDateTime& settledSince = {});
    // The same where the listing and the learned offset decide; nothing, with
    // *ask set, where only the file's exact time (MDTM) can, which then
    // CompareExact decides on whichever connection asks.
    std::optional<int> CompareWithoutAsking(const RemoteFileTime& remote, const QByteArray& remotePath,
        const QDateTime& local, bool* ask, const QDateTime& settledSince = {});
    // exact: the MDTM answer, invalid when the server gave none.
    std::optional<int> CompareExact(const RemoteFileTime& remote, const QDateTime& exact, const QDateTime& local) const;
    // The remote file's time as exactly as it is known without asking for it
    // (listed exactly, learned while measuring the offset, or the listed
    // fields corrected by the offset); invalid when only calendar fields on
    // an unknown clock are known. *ask: MDTM would tell it exactly.
    QDateTime TimeWithoutAsking(const RemoteFileTime& remote, const QByteArray& remotePath, bool* ask);

private:
    bool AsksModificationTimes() const;
    // Measures the offset from a file listed to the minute, while it is unknown.
    void LearnOffset(const RemoteFileTime& remote, const QByteArray& remotePath);
    // MDTM, asked once per file in a row.
    bool ExactTime(const QByteArray& remotePath, QDateTime* utc);
    QDateTime UnaskedTime(const RemoteFileTime& remote) const;

    RunConnection& Connection;
    std::optional<qint64> OffsetSeconds;
    int MeasurementsLeft;
    QByteArray AskedPath;
    QDateTime AskedTime;
};
