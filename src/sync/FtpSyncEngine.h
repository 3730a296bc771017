#pragma once

#include "ftp/CancelToken.h"
#include "ftp/TlsMode.h"
#include "jobs/JobTable.h"
#include "platform/CalendarTime.h"
#include "platform/Clock.h"
#include "sync/FtpRunConnection.h"
#include "sync/RemoteEntry.h"
#include "sync/RunOutcome.h"
#include "sync/RunSettings.h"
#include "sync/ServerPath.h"

#include <QByteArray>
#include <QString>

#include <mutex>

class StatusSink;
class SyncRun;

// The program's FTP worker: one connection and what is asked of it, the
// remote listing (connect, list, size query) and the run of one job. Each
// engine is used by one thread only; a run keeps its own state in a SyncRun.
class FtpSyncEngine {
public:
    FtpSyncEngine();
    ~FtpSyncEngine();
    FtpSyncEngine(const FtpSyncEngine&) = delete;
    FtpSyncEngine& operator=(const FtpSyncEngine&) = delete;

    // The code page, timeouts, RequireTLS and clock of the listing that
    // follows; a run takes the settings it is given instead.
    void TakeSettings(const RunSettings& settings);
    // How the listing's connects are protected (FtpClient::SetTls).
    void SetTls(TlsMode mode, const QString& pinnedFingerprint = {});
    // The token that cancels what follows (a browser request).
    void SetCancelToken(CancelTokenPtr token);
    // Ends the current call and, until the next token, every later one, on
    // a run's further connections too; any thread.
    void Abort();

    bool Connect(const QString& host, const QString& user, const QString& password, quint16 port, bool passive);
    // The text of the last failure of Connect or of a listing asked of the engine.
    QString GetErrorText() const;
    // The entries of a folder, "." and ".." left out; an empty folder is no
    // failure. found: whether the server listed anything at all. The path is
    // typed text, or the server's own bytes (a listed folder's), which reach
    // a name the code page cannot decode.
    RemoteResult ListRemoteEntries(const QString& path, QList<RemoteEntry>* entries, bool* found = nullptr);
    RemoteResult ListRemoteEntries(const QByteArray& path, QList<RemoteEntry>* entries, bool* found = nullptr);
    // The server's bytes of a path typed or kept in a job, its escaped names
    // ("%B1%B8") found in their folders' listings.
    RemoteResult ResolvePath(const QString& text, ServerPath* path);
    qint64 QueryRemoteSize(const QString& path);
    CalendarTime ConvertListedTime(const CalendarTime& time, bool yearListed = false) const;
    QByteArray ToAnsi(const QString& text) const;
    static QString NamePart(const QString& path);

    // Runs one job to its end with the settings given, under the given
    // token: status texts and progress go to the sink, the job table is left to the caller.
    RunOutcome RunJob(const JobTable::TakenJob& job, const RunSettings& settings, StatusSink* sink, CancelTokenPtr cancel,
        bool dryRun = false);

private:
    QDateTime LocalNow() const;
    // Keeps a call's result for GetErrorText.
    const RemoteResult& Note(const RemoteResult& result);

    FtpRunConnection Connection;
    RunSettings Settings;
    RemoteResult LastResult;
    // The run under way and its connection, which Abort() reaches.
    std::mutex RunLock;
    SyncRun* ActiveRun = nullptr;
    RunConnection* ActiveConnection = nullptr;
};
