#pragma once

#include "ftp/CancelToken.h"
#include "jobs/SyncJob.h"
#include "sync/TransferTask.h"

#include <memory>

class RateMeter;
class RunConnection;
class SpeedLimiter;
class StatusSink;

// What all of a run's connections share as they move bytes.
struct TransferShares {
    SpeedLimiter* Limiter = nullptr;
    RateMeter* Meter = nullptr;
};

// Moves files over one connection of a run. A fetch has three attempts,
// each going on from the partial file of the one before, and a lost
// connection is made again between them; a send has one attempt. A file
// that finds the connection gone makes it again first.
class TransferConnection {
public:
    TransferConnection(RunConnection& connection, const SyncJob& login, StatusSink* sink, int slot, CancelTokenPtr cancel,
        TransferShares shares);

    // Names the file in a status text, then moves it; a fetch asks for the
    // file's exact time first where the task says so.
    TransferResult Move(const TransferTask& task);
    // Logs in again with the job's login; false when that fails.
    bool Reconnect();

private:
    // The file's MDTM, invalid where the server gives none; false only when
    // the connection was lost and could not be made again.
    bool QueryExactTime(const TransferTask& task, QDateTime* exact);
    enum class Attempt { Arrived, Failed, DiskFull };

    TransferResult Fetch(const TransferTask& task);
    // One attempt; the reason in *failure when it did not arrive.
    Attempt GetFile(const TransferTask& task, QString* failure);
    // How many bytes may move now, at most `wanted`; 0 once the run is stopped.
    qint64 Allowance(qint64 wanted);
    void Moved(qint64 allowed, qint64 moved);
    TransferResult Send(const TransferTask& task);
    void PostStatus(const QString& text);
    bool Stopping() const;

    RunConnection& Connection;
    const std::unique_ptr<char[]> Buffer;
    // Why the last connect failed.
    QString ConnectError;
    const SyncJob& Login;
    StatusSink* const Sink;
    const int Slot;
    const CancelTokenPtr Cancel;
    const TransferShares Shares;
    bool ClockOffsetMeasured = false;
};
