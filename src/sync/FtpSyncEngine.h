#pragma once

#include "ftp/CancelToken.h"
#include "ftp/FtpClient.h"
#include "jobs/JobTable.h"
#include "platform/CalendarTime.h"
#include "platform/Clock.h"
#include "sync/RemoteEntry.h"
#include "sync/RunOutcome.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

class StatusSink;
class TransferPool;

// The program's FTP worker: one connection and what is asked of it, the
// remote listing (connect, list, size query) and the run of one job. Each
// engine is used by one thread only; a run keeps its own state in a SyncRun.
class FtpSyncEngine {
public:
    // Reads and writes of big files go in pieces this large. The buffers are
    // not cleared: a small file touches only the pages it fills.
    static constexpr qint64 BufferSize = 1024 * 1024;
    // Walks go no deeper than this, whatever links a tree holds.
    static constexpr int MaxDepth = 100;

    // What one run visits at most; a tree beyond it is a failure of the run.
    struct WalkLimits {
        qint64 Folders = 100'000;
        qint64 Entries = 1'000'000;
    };

    FtpSyncEngine();
    virtual ~FtpSyncEngine();
    FtpSyncEngine(const FtpSyncEngine&) = delete;
    FtpSyncEngine& operator=(const FtpSyncEngine&) = delete;

    void SetClock(NowFunction now);
    void SetCodePage(const QByteArray& codePage);
    void SetTimeouts(const FtpClient::Timeouts& timeouts);
    void SetWalkLimits(const WalkLimits& limits);
    const WalkLimits& Limits() const { return Walk; }
    // The token that cancels what follows (a run, a browser request).
    void SetCancelToken(CancelTokenPtr token);
    bool IsCancelled() const;
    // Ends the current call and, until the next token, every later one, on
    // the run's further connections too; any thread.
    void Abort();
    // How many connections a run opens to its server (1 to 8); 1 moves one file at a time.
    void SetTransferConnections(int connections);
    int TransferConnections() const { return Connections; }
    // The speed limit of runs whose job sets none (SpeedSchedule's text; empty for none).
    void SetSpeedLimit(const QString& limit) { Limit = limit; }
    QString SpeedLimit() const { return Limit; }
    // The current run's further connections, which Abort() reaches as well; null after the run.
    void AttachPool(TransferPool* pool);
    // Where uploads keep the server clock offsets they measured (beside the
    // job file); empty: nowhere.
    void SetClockOffsetPath(const QString& path) { OffsetPath = path; }
    const QString& ClockOffsetPath() const { return OffsetPath; }

    bool Connect(const QString& host, const QString& user, const QString& password, quint16 port, bool passive);
    // The text of the last failure of Connect or of a listing asked of the engine.
    QString GetErrorText() const;
    // The entries as "name" (a directory) or "name:1:size" (a file).
    bool ListRemoteDir(const QString& path, QStringList* entries);
    // The same entries as values, for a reader that must not mistake a
    // directory named like "x:1:5" for a file; an empty folder is no
    // failure. found: whether the server listed anything at all.
    FtpResult ListRemoteEntries(const QString& path, QList<RemoteEntry>* entries, bool* found = nullptr);
    qint64 QueryRemoteSize(const QString& path);
    // The same for a path as the server's bytes.
    qint64 QueryRemoteSize(const QByteArray& path);
    CalendarTime ConvertListedTime(const CalendarTime& time, bool yearListed = false) const;
    // The same against a local "now" taken once, so that a run reads the time zone once.
    CalendarTime ConvertListedTime(const CalendarTime& time, bool yearListed, const QDateTime& localNow) const;
    QDateTime LocalNow() const;
    QByteArray ToAnsi(const QString& text) const;
    static QString NamePart(const QString& path);
    static bool IsListedTimeEarlier(const CalendarTime& remoteTime, CalendarTime localTime, int lastYear);
    int CurrentYear() const;

    // Runs one job to its end, under the given token: status texts and
    // progress go to the sink, the job table is left to the caller.
    RunOutcome RunJob(const JobTable::TakenJob& job, StatusSink* sink, CancelTokenPtr cancel, bool dryRun = false);

    FtpClient& Client() { return Connection; }
    char* TransferBuffer() { return Buffer.get(); }

private:
    FtpClient Connection;
    // What GetErrorText tells.
    FtpResult LastResult;
    std::unique_ptr<char[]> Buffer;
    NowFunction Now = SystemNow;
    QByteArray CodePage = "UTF-8";
    CancelTokenPtr Cancel;
    WalkLimits Walk;
    int Connections = 1;
    QString OffsetPath;
    QString Limit;
    std::mutex PoolLock;
    TransferPool* ActivePool = nullptr;
};
