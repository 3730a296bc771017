/*
 * Joins a test FTP server, a remote and a local temporary folder and the sync engine, so that a
 * test can run jobs between the two folders. The server has to be started before MakeJob, which
 * copies its address and login into the job; AddJob then gives the slot to run.
 */
#include "support/SyncTestBench.h"

#include "platform/LocalPath.h"
#include "worker/JobRunner.h"


SyncTestBench::SyncTestBench()
    : Remote(std::make_unique<QTemporaryDir>())
    , Local(std::make_unique<QTemporaryDir>())
{
    Settings.Timeouts.ConnectMilliseconds = 3000;
    Settings.Timeouts.ReplyMilliseconds = 3000;
    Settings.Timeouts.TransferMilliseconds = 1000;
}

bool SyncTestBench::IsValid() const
{
    return Remote->isValid() && Local->isValid();
}

FtpTestServer::Options SyncTestBench::ServerOptions() const
{
    FtpTestServer::Options options;
    options.Root = Remote->path();
    return options;
}

bool SyncTestBench::StartServer(const FtpTestServer::Options& options)
{
    if (Server.Start(options))
        return true;
    qWarning("%s", qPrintable(Server.ErrorText()));
    return false;
}

SyncJob SyncTestBench::MakeJob(bool upload, const QString& remoteDir, const QString& localDir) const
{
    SyncJob job;
    job.Host = Server.Host();
    job.Port = Server.Port();
    job.User = Server.User();
    job.Pass = Server.Password();
    job.PASV = true;
    job.Action = upload;
    job.Enabled = true;
    job.RemoteDir = remoteDir;
    // The separator is added only when missing, so LocalDir ends with one either way.
    job.LocalDir = localDir.endsWith(LocalSeparator) ? localDir : localDir + LocalSeparator;
    job.TmInterVal = 60;
    return job;
}

int SyncTestBench::AddJob(const SyncJob& job)
{
    return Table.StoreJob(job);
}

QString SyncTestBench::Run(int slot)
{
    // When RunNow gives no outcome, LastOutcome becomes a default one instead of keeping that of
    // an earlier run.
    LastOutcome = JobRunner(Table, Engine, SettingsSource(), &Sink).RunNow(slot, CancelToken::Create(), false).value_or(RunOutcome {});
    return Table.Slot(slot).StatusText;
}

std::future<RunOutcome> SyncTestBench::RunOnThread(int slot, CancelTokenPtr cancel)
{
    // The job is read from the table here, on the calling thread, before the worker starts.
    const JobTable::TakenJob job {slot, Table.Generation(slot), Table.Slot(slot)};
    // The worker uses this object, so the bench must outlive the run. The caller has to keep the
    // future: its destructor waits for the run to end, so dropping it would block right here.
    return std::async(std::launch::async,
        [this, job, cancel = std::move(cancel)] { return Engine.RunJob(job, Settings, &Sink, cancel); });
}

QString SyncTestBench::RemotePath(const QString& relative) const
{
    return Remote->filePath(relative);
}

QString SyncTestBench::LocalPath(const QString& relative) const
{
    return Local->filePath(relative);
}
