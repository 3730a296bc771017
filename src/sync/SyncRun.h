#pragma once

#include "ftp/CancelToken.h"
#include "jobs/JobTable.h"
#include "jobs/PathFilter.h"
#include "sync/RemoteFileTime.h"
#include "sync/RemoteResult.h"
#include "sync/RateMeter.h"
#include "sync/RunOutcome.h"
#include "sync/RunSettings.h"
#include "sync/SerializedSink.h"
#include "sync/ServerPath.h"
#include "sync/ServerClock.h"
#include "sync/SpeedLimiter.h"
#include "sync/TransferConnection.h"
#include "sync/TransferTask.h"
#include "sync/UploadClockOffset.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class QFileInfo;
class RemoteIndex;
class RunConnection;
class StatusSink;
class TransferPool;

// One run of one job: the walk on the connection it is given, the files
// it finds moved on the run's connections (that one and further ones made
// like it), the counters, failures and outcome, all of which end with it.
class SyncRun {
public:
    SyncRun(RunConnection& connection, const RunSettings& settings, const JobTable::TakenJob& job, StatusSink* sink,
        CancelTokenPtr cancel, bool dryRun);
    ~SyncRun();

    RunOutcome Execute();
    // Ends the blocked calls of the run's further connections, and opens no
    // more; the given connection is the caller's to abort. Any thread.
    void Abort();

private:
    // A folder on the walk's way down to where it is: where the server says
    // it really is, and what it listed.
    struct WalkFolder {
        QByteArray Identity;
        QByteArray Listing;
    };

    void SyncDown(const QString& remoteDirectory, const QString& localDirectory);
    void SyncUp(const QString& remoteDirectory, const QString& localDirectory);
    void PostStatus(const QString& text);
    // Hands a file to the run's connections; its result arrives in Record.
    void Dispatch(TransferTask task);
    // Any of the run's threads.
    void Record(const TransferTask& task, const TransferResult& result);
    // resolvePath: where to CWD to learn where the folder really is;
    // identity: what the folder is, where its parent's listing told (else empty).
    void SyncDownLevel(const ServerPath& remoteDirectory, const QByteArray& resolvePath, const QByteArray& identity,
        QString localDirectory, int depth, QList<WalkFolder>* walkPath);
    // A path the user typed or browsed, its escaped names as the server spells them; refused when it cannot be sent.
    RemoteResult TypedRemotePath(const QString& text, ServerPath* path);
    // Where a local name goes in a remote folder: the listed bytes of the
    // remote entry of exactly that name, else the name in the code page.
    RemoteResult RemoteChild(const ServerPath& folder, const QString& name, const RemoteIndex& index, ServerPath* path);
    // What a folder listed in the folder known as `parent` is, as far as the
    // listing tells without another round trip: its unique fact, or its path
    // below a parent known by its path; empty where only the server can tell.
    static QByteArray ListedIdentity(const QByteArray& parent, const FtpFindRecord& folder);
    // True for a folder already on the walk's path; else it joins the path.
    // where: its identity if known, else asked for at resolvePath.
    bool EntersLoop(const QByteArray& resolvePath, QByteArray where, QList<WalkFolder>* walkPath);
    // True when the folder just listed, last on the path, lists what one of
    // the folders above it listed: where the server gives no identity that
    // tells a link from a folder, the loop shows only so.
    static bool RepeatsAnAncestor(QList<WalkFolder>* walkPath, const QList<FtpFindRecord>& records);
    // Counts a folder and its entries; false, with one failure, once the run's bound is passed.
    bool WithinWalkLimits(const QString& folder, qsizetype entries);
    // listedAsFolder: the parent's listing shows the folder, so it needs no MKD.
    void SyncUpLevel(const ServerPath& remoteDirectory, const QString& localDirectory, bool listedAsFolder, int depth,
        QStringList* walkPath);
    void SyncUpFile(const QString& remotePath, const QString& localPath);
    RemoteResult BuildRemoteIndex(const ServerPath& remoteDirectory, RemoteIndex* index);
    void UploadIfDiffers(const RemoteIndex& index, const QString& name, const QFileInfo& local, const ServerPath& remotePath,
        int lastYear);
    // Time comparisons: exact where the server tells, the listed fields otherwise.
    bool IsRemoteNewer(const RemoteFileTime& remote, const ServerPath& remotePath, const QFileInfo& local);
    bool IsRemoteOlder(const RemoteFileTime& remote, const ServerPath& remotePath, const QFileInfo& local, int lastYear);
    // False where the remote file of the local one's size is known to be no
    // newer; where only its exact time can tell, true with the task set to ask.
    bool MayBeNewer(const RemoteFileTime& remote, const ServerPath& remotePath, const QFileInfo& local, TransferTask* task);
    // The job's filters and speed limit; false, with a failure, when either is unsound.
    bool TakeJobSettings();
    // The Exclude pattern that leaves out the entry `name` of the local
    // folder `localDirectory`, or null; a dry run says what it leaves out.
    const FilterPattern* LeftOut(const QString& localDirectory, const QString& name, bool isFolder);
    void NoteLeftOut(const QString& shownPath, const FilterPattern& pattern);
    void Fail(const QString& path, const QString& reason);
    // The user stopped the run, or a full disk ended it.
    bool Stopping() const;
    bool Cancelled() const;

    RunConnection& Connection;
    const RunSettings Settings;
    const JobTable::TakenJob Job;
    SerializedSink Sink;
    const CancelTokenPtr Cancel;
    const bool DryRun;
    ServerClock Clock;
    // Uploads: how far the server's times stand from UTC.
    UploadClockOffset ClockOffset;
    // Listed times of day are placed against this, read once for the run.
    const QDateTime LocalNow;
    PathFilter Filter;
    SpeedLimiter Limiter;
    RateMeter Meter;
    TransferConnection Walker;
    qint64 FoldersVisited = 0;
    qint64 EntriesVisited = 0;
    bool WalkLimitReached = false;

    // What the run's connections report, from their threads.
    std::mutex ResultLock;
    bool NetworkError = false;
    qint32 TransferCount = 0;
    QList<FailedTransfer> Failures;
    QStringList CutLoops;
    // A full server or disk ended the run: no further file starts.
    std::atomic<bool> Halted {false};
    std::optional<RunOutcomeKind> HaltedAs;

    // Guards Pool's making against Abort() from another thread.
    std::mutex PoolLock;
    bool Aborted = false;
    // Last, so that it ends before what its connections report into.
    std::unique_ptr<TransferPool> Pool;
};
