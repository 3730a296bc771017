#pragma once

#include "jobs/JobTable.h"
#include "platform/CalendarTime.h"
#include "platform/Clock.h"
#include "ftp/FtpClient.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <vector>

class QFileInfo;
class StatusSink;
class RemoteIndex;

// The program's FTP worker: one connection, the listing of a remote
// directory, the two sync directions and the run of one job. Each engine is
// used by one thread only.
class FtpSyncEngine {
public:
    static constexpr qint64 BufferSize = 65'535;
    // Walks go no deeper than this, whatever links a tree holds.
    static constexpr int MaxDepth = 100;

    FtpSyncEngine();
    virtual ~FtpSyncEngine();
    FtpSyncEngine(const FtpSyncEngine&) = delete;
    FtpSyncEngine& operator=(const FtpSyncEngine&) = delete;

    void SetClock(NowFunction now);
    void SetCodePage(const QByteArray& codePage);
    void SetTimeouts(const FtpClient::Timeouts& timeouts);
    void SetStatusSink(StatusSink* sink);
    // Walk and compare, report what would be transferred, transfer nothing.
    void SetDryRun(bool dryRun);
    // Ends the current call and the run around it; any thread.
    void Abort();

    bool Connect(const QString& host, const QString& user, const QString& password, quint16 port, bool passive);
    QString GetErrorText() const;
    bool ListRemoteDir(const QString& path, QStringList* entries);
    qint64 QueryRemoteSize(const QString& path);
    CalendarTime ConvertListedTime(const CalendarTime& time, bool yearListed = false) const;
    QByteArray ToAnsi(const QString& text) const;
    static QString NamePart(const QString& path);

    void SyncDown(const QString& remoteDirectory, const QString& localDirectory);
    bool GetFile(const QString& localPath, const QString& remotePath, const CalendarTime& remoteTime, qint64 remoteSize,
        bool fresh);
    void SyncUp(const QString& remoteDirectory, const QString& localDirectory);
    void PutFile(const QString& localPath, const QString& remotePath);
    static bool IsListedTimeEarlier(const CalendarTime& remoteTime, CalendarTime localTime, int lastYear);

    void RunJob(JobTable& table, const JobTable::TakenJob& job);
    void PostStatus(const QString& text);

    bool NetworkError = false;
    qint32 TransferCount = 0;
    QString CommandText;
    QString ScratchText;

    FtpClient& Client() { return Connection; }

private:
    void SyncDownLevel(const QString& remoteDirectory, QString localDirectory, int depth);
    void SyncUpLevel(const QString& remoteDirectory, const QString& localDirectory, int depth, QStringList* walkPath);
    void SyncUpFile(const QString& remotePath, const QString& localPath);
    void BuildRemoteIndex(const QString& remoteDirectory, RemoteIndex* index);
    bool UploadIfDiffers(const RemoteIndex& index, const QString& name, const QFileInfo& local, const QString& remotePath,
        int lastYear);
    void FetchWithAttempts(const QString& localPath, const QString& remotePath, const CalendarTime& remoteTime,
        qint64 remoteSize);
    void StoreStatus(const QString& text);
    bool Stopping() const;
    int CurrentYear() const;

    FtpClient Connection;
    std::vector<char> Buffer;
    NowFunction Now = SystemNow;
    QByteArray CodePage = "UTF-8";
    StatusSink* Sink = nullptr;
    bool DryRun = false;
    std::atomic<bool> Aborted {false};

    JobTable* CurrentTable = nullptr;
    JobTable::TakenJob CurrentJob;
};
