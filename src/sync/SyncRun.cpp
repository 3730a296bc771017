#include "sync/SyncRun.h"

#include "sync/FtpSyncEngine.h"
#include "sync/StatusSink.h"

SyncRun::SyncRun(FtpSyncEngine& engine, const JobTable::TakenJob& job, StatusSink* sink, bool dryRun)
    : Engine(engine)
    , Job(job)
    , Sink(sink)
    , DryRun(dryRun)
    , Clock(engine.Client())
{
}

RunOutcome SyncRun::Execute()
{
    const SyncJob& settings = Job.Job;
    RunOutcome outcome;
    PostStatus(QStringLiteral("Connect To Server"));
    if (!settings.UnreadablePass.isEmpty()) {
        outcome.Kind = RunOutcomeKind::PasswordUnreadable;
        return outcome;
    }
    if (!Engine.Connect(settings.Host, settings.User, settings.Pass, settings.Port, settings.PASV)) {
        outcome.Kind = Stopping() ? RunOutcomeKind::Stopped : RunOutcomeKind::LoginFailed;
        outcome.Detail = Engine.GetErrorText();
        return outcome;
    }
    PostStatus(QStringLiteral("Scanning.Directory"));
    if (settings.Action)
        SyncUp(settings.RemoteDir, settings.LocalDir);
    else
        SyncDown(settings.RemoteDir, settings.LocalDir);

    outcome.SyncedCount = TransferCount;
    outcome.Failures = Failures;
    if (Stopping())
        outcome.Kind = RunOutcomeKind::Stopped;
    else if (NetworkError)
        outcome.Kind = RunOutcomeKind::NetworkError;
    else if (TransferCount == 0)
        outcome.Kind = RunOutcomeKind::NothingToDo;
    else
        outcome.Kind = RunOutcomeKind::Synced;
    return outcome;
}

void SyncRun::PostStatus(const QString& text)
{
    if (Sink != nullptr)
        Sink->StatusPosted(Job.Index, text);
}

void SyncRun::Fail(const QString& path, const QString& reason)
{
    Failures.append(FailedTransfer {path, reason});
}

bool SyncRun::Stopping() const
{
    return Engine.IsCancelled();
}

bool SyncRun::TypedRemotePath(const QString& text, ServerPath* path)
{
    path->Text = text;
    return Engine.Client().Encode(text, &path->Bytes);
}

bool SyncRun::Reconnect()
{
    const SyncJob& job = Job.Job;
    return Engine.Connect(job.Host, job.User, job.Pass, job.Port, job.PASV);
}
