#pragma once

#include "jobs/JobTable.h"
#include "support/FtpTestServer.h"
#include "support/RecordingStatusSink.h"
#include "support/TestFiles.h"
#include "sync/FtpSyncEngine.h"
#include "sync/RunSettings.h"
#include "worker/JobRunner.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <future>
#include <memory>

// A remote folder served by the test FTP server, a local folder, a job table,
// an engine with its run settings and a recording sink: what a sync test needs to run a job.
class SyncTestBench {
public:
    SyncTestBench();

    bool IsValid() const;
    FtpTestServer::Options ServerOptions() const;
    bool StartServer(const FtpTestServer::Options& options);
    bool StartServer() { return StartServer(ServerOptions()); }

    // A job on the running server; directory jobs get their trailing separator.
    SyncJob MakeJob(bool upload, const QString& remoteDir, const QString& localDir) const;
    int AddJob(const SyncJob& job);
    // What a run started from here takes: Settings as they are when it starts.
    RunSettingsSource SettingsSource() { return [this] { return Settings; }; }
    // Runs the slot once, as the worker would, and gives its result text;
    // the outcome is kept in LastOutcome.
    QString Run(int slot);
    // Runs the slot's job on the engine, on a thread of its own under the
    // token, for a test that stops it midway; the sink gets its texts.
    std::future<RunOutcome> RunOnThread(int slot, CancelTokenPtr cancel);

    QString RemotePath(const QString& relative) const;
    QString LocalPath(const QString& relative) const;

    std::unique_ptr<QTemporaryDir> Remote;
    std::unique_ptr<QTemporaryDir> Local;
    FtpTestServer Server;
    JobTable Table;
    FtpSyncEngine Engine;
    RunSettings Settings;
    RecordingStatusSink Sink;
    RunOutcome LastOutcome;
};
