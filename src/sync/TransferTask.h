#pragma once

#include "sync/RunOutcome.h"
#include "sync/ServerPath.h"

#include <QDateTime>
#include <QString>

class UploadClockOffset;

// A file the walk found to fetch or to send, with what moving it takes.
struct TransferTask {
    enum class Direction { Fetch, Send };

    Direction Way = Direction::Fetch;
    // The name the status text shows just before the file moves.
    QString Name;
    QString LocalPath;
    ServerPath RemotePath;
    // Fetch: the listed size, and the time the local copy gets unless the
    // connection that fetches asks for the exact one (MDTM) first.
    qint64 RemoteSize = 0;
    QDateTime RemoteTime;
    bool AskExactTime = false;
    // Fetch: only the exact time can tell whether the remote file is newer
    // than the local one of the same size; without an answer, NewerIfUnknown decides.
    bool OnlyIfNewer = false;
    bool NewerIfUnknown = false;
    // Send: the local file's time, which the remote copy gets where the server
    // can set it. Fetch: what the exact remote time is compared with.
    QDateTime LocalTime;
    // Send: what the connection's first sent file measures, for the run.
    UploadClockOffset* ClockOffset = nullptr;
};

enum class TransferResultKind {
    Arrived,
    Failed,
    // Failed, and the connection could not be made again.
    ConnectionLost,
    // The run was cancelled before the file arrived.
    Stopped,
    // The remote file turned out to be no newer: nothing to move.
    NotNeeded,
    // Failed because the server (452, 552 to STOR) or the local disk has no
    // room: no other file can fare better, so the run ends.
    ServerFull,
    LocalDiskFull,
};

struct TransferResult {
    TransferResultKind Kind = TransferResultKind::Arrived;
    // Which path failed and why, for Failed and ConnectionLost.
    FailedTransfer Failure;
};
