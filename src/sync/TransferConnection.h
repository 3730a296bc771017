#pragma once

#include "ftp/CancelToken.h"
#include "jobs/SyncJob.h"
#include "sync/TransferTask.h"

class FtpClient;
class StatusSink;

// Moves files over one connection of a run. A fetch has three attempts,
// each going on from the partial file of the one before, and a lost
// connection is made again between them; a send has one attempt. A file
// that finds the connection gone makes it again first.
class TransferConnection {
public:
    // buffer: room for BufferSize bytes, used by this connection alone.
    TransferConnection(FtpClient& client, char* buffer, const SyncJob& login, StatusSink* sink, int slot,
        CancelTokenPtr cancel);

    // Names the file in a status text, then moves it; a fetch asks for the
    // file's exact time first where the task says so.
    TransferResult Move(const TransferTask& task);
    // Logs in again with the job's login; false when that fails.
    bool Reconnect();
    FtpClient& Client() { return Connection; }

private:
    // The file's MDTM, invalid where the server gives none; false only when
    // the connection was lost and could not be made again.
    bool QueryExactTime(const TransferTask& task, QDateTime* exact);
    TransferResult Fetch(const TransferTask& task);
    // One attempt; false with the reason in *failure.
    bool GetFile(const TransferTask& task, QString* failure);
    TransferResult Send(const TransferTask& task);
    void PostStatus(const QString& text);
    bool Stopping() const;

    FtpClient& Connection;
    char* const Buffer;
    const SyncJob& Login;
    StatusSink* const Sink;
    const int Slot;
    const CancelTokenPtr Cancel;
    bool ClockOffsetMeasured = false;
};
