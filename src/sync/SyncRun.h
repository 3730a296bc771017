#pragma once

#include "jobs/JobTable.h"
#include "sync/RemoteFileTime.h"
#include "sync/RunOutcome.h"
#include "sync/ServerPath.h"
#include "sync/ServerClock.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

class FtpSyncEngine;
class QFileInfo;
class RemoteIndex;
class StatusSink;

// One run of one job on an engine's connection: its counters, its failures
// and its outcome live here and end with it.
class SyncRun {
public:
    SyncRun(FtpSyncEngine& engine, const JobTable::TakenJob& job, StatusSink* sink, bool dryRun);

    RunOutcome Execute();

    void SyncDown(const QString& remoteDirectory, const QString& localDirectory);
    // One attempt; it goes on from a partial file of the same remote file,
    // in the first attempt as well (a run cut off earlier left it).
    // remoteTime: what the fetched file's last-write time becomes.
    bool GetFile(const QString& localPath, const ServerPath& remotePath, const QDateTime& remoteTime, qint64 remoteSize);
    void SyncUp(const QString& remoteDirectory, const QString& localDirectory);
    bool PutFile(const QString& localPath, const ServerPath& remotePath);
    void PostStatus(const QString& text);

private:
    // resolvePath: where to CWD to learn where the folder really is.
    void SyncDownLevel(const ServerPath& remoteDirectory, const QByteArray& resolvePath, QString localDirectory, int depth,
        QList<QByteArray>* walkPath);
    // A path the user typed, sent in the server's code page; false when it cannot be.
    bool TypedRemotePath(const QString& text, ServerPath* path);
    // Where a local name goes in a remote folder: the listed bytes of the
    // remote entry of exactly that name, else the name in the code page.
    bool RemoteChild(const ServerPath& folder, const QString& name, const RemoteIndex& index, ServerPath* path);
    // True for a folder already on the walk's path; else it joins the path.
    bool EntersLoop(const QByteArray& resolvePath, QList<QByteArray>* walkPath);
    // Counts a folder and its entries; false, with one failure, once the run's bound is passed.
    bool WithinWalkLimits(const QString& folder, qsizetype entries);
    void SyncUpLevel(const ServerPath& remoteDirectory, const QString& localDirectory, int depth, QStringList* walkPath);
    void SyncUpFile(const QString& remotePath, const QString& localPath);
    bool BuildRemoteIndex(const ServerPath& remoteDirectory, RemoteIndex* index);
    void UploadIfDiffers(const RemoteIndex& index, const QString& name, const QFileInfo& local, const ServerPath& remotePath,
        int lastYear);
    void FetchWithAttempts(const QString& localPath, const ServerPath& remotePath, const QDateTime& remoteTime,
        qint64 remoteSize);
    // Time comparisons: exact where the server tells, the listed fields otherwise.
    bool IsRemoteNewer(const RemoteFileTime& remote, const ServerPath& remotePath, const QFileInfo& local);
    bool IsRemoteOlder(const RemoteFileTime& remote, const ServerPath& remotePath, const QFileInfo& local, int lastYear);
    QDateTime FetchedFileTime(const RemoteFileTime& remote, const ServerPath& remotePath);
    // A sent file gets the local file's time where the server can set it.
    void KeepLocalTime(const ServerPath& remotePath, const QFileInfo& local);
    bool Reconnect();
    void Fail(const QString& path, const QString& reason);
    bool Stopping() const;

    FtpSyncEngine& Engine;
    const JobTable::TakenJob Job;
    StatusSink* Sink;
    const bool DryRun;
    ServerClock Clock;
    bool NetworkError = false;
    qint32 TransferCount = 0;
    QList<FailedTransfer> Failures;
    qint64 FoldersVisited = 0;
    qint64 EntriesVisited = 0;
    bool WalkLimitReached = false;
    // Why the last fetch attempt failed, for the run's failure list.
    QString LastFetchFailure;
};
