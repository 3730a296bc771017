#pragma once

#include "jobs/JobTable.h"
#include "platform/CalendarTime.h"
#include "sync/RunOutcome.h"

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
    bool GetFile(const QString& localPath, const QString& remotePath, const CalendarTime& remoteTime, qint64 remoteSize);
    void SyncUp(const QString& remoteDirectory, const QString& localDirectory);
    bool PutFile(const QString& localPath, const QString& remotePath);
    void PostStatus(const QString& text);

private:
    // resolvePath: where to CWD to learn where the folder really is.
    void SyncDownLevel(const QString& remoteDirectory, const QByteArray& resolvePath, QString localDirectory, int depth,
        QList<QByteArray>* walkPath);
    // True for a folder already on the walk's path; else it joins the path.
    bool EntersLoop(const QByteArray& resolvePath, QList<QByteArray>* walkPath);
    // Counts a folder and its entries; false, with one failure, once the run's bound is passed.
    bool WithinWalkLimits(const QString& folder, qsizetype entries);
    void SyncUpLevel(const QString& remoteDirectory, const QString& localDirectory, int depth, QStringList* walkPath);
    void SyncUpFile(const QString& remotePath, const QString& localPath);
    bool BuildRemoteIndex(const QString& remoteDirectory, RemoteIndex* index);
    void UploadIfDiffers(const RemoteIndex& index, const QString& name, const QFileInfo& local, const QString& remotePath,
        int lastYear);
    void FetchWithAttempts(const QString& localPath, const QString& remotePath, const CalendarTime& remoteTime,
        qint64 remoteSize);
    bool Reconnect();
    void Fail(const QString& path, const QString& reason);
    bool Stopping() const;

    FtpSyncEngine& Engine;
    const JobTable::TakenJob Job;
    StatusSink* Sink;
    const bool DryRun;
    bool NetworkError = false;
    qint32 TransferCount = 0;
    QList<FailedTransfer> Failures;
    qint64 FoldersVisited = 0;
    qint64 EntriesVisited = 0;
    bool WalkLimitReached = false;
    // Why the last fetch attempt failed, for the run's failure list.
    QString LastFetchFailure;
};
