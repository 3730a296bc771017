#pragma once

#include "sync/RunOutcome.h"
#include "sync/ServerPath.h"

#include <QDateTime>
#include <QString>

// A file the walk found to fetch or to send, with what moving it takes.
struct TransferTask {
    enum class Direction { Fetch, Send };

    Direction Way = Direction::Fetch;
    // The name the status text shows just before the file moves.
    QString Name;
    QString LocalPath;
    ServerPath RemotePath;
    // Fetch: the listed size, and the time the local copy gets.
    qint64 RemoteSize = 0;
    QDateTime RemoteTime;
    // Send: the local file's time, which the remote copy gets where the server can set it.
    QDateTime LocalTime;
};

enum class TransferResultKind {
    Arrived,
    Failed,
    // Failed, and the connection could not be made again.
    ConnectionLost,
    // The run was cancelled before the file arrived.
    Stopped,
};

struct TransferResult {
    TransferResultKind Kind = TransferResultKind::Arrived;
    // Which path failed and why, for Failed and ConnectionLost.
    FailedTransfer Failure;
};
