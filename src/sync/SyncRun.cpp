#include "sync/SyncRun.h"

#include "sync/ClockOffsetFile.h"
#include "sync/FtpSyncEngine.h"
#include "sync/TransferPool.h"

SyncRun::SyncRun(FtpSyncEngine& engine, const JobTable::TakenJob& job, StatusSink* sink, CancelTokenPtr cancel,
    bool dryRun)
    : Engine(engine)
    , Job(job)
    , Sink(sink)
    , Cancel(std::move(cancel))
    , DryRun(dryRun)
    , Clock(engine.Client())
    , ClockOffset(job.Job.Action ? ClockOffsetFile(engine.ClockOffsetPath()).Read(job.Job.Host, job.Job.Port) : std::nullopt)
    , LocalNow(engine.LocalNow())
    , Walker(engine.Client(), engine.TransferBuffer(), Job.Job, &Sink, Job.Index, Cancel)
{
}

SyncRun::~SyncRun()
{
    Engine.AttachPool(nullptr);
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
    TransferPool::Setup setup;
    // A dry run moves nothing, and a file job one file.
    setup.Connections = DryRun || settings.IsFile ? 1 : Engine.TransferConnections();
    setup.Settings = &Engine.Client();
    setup.Login = settings;
    setup.Sink = &Sink;
    setup.Slot = Job.Index;
    setup.Cancel = Cancel;
    Pool = std::make_unique<TransferPool>(std::move(setup), Walker,
        [this](const TransferTask& task, const TransferResult& result) { Record(task, result); });
    Engine.AttachPool(Pool.get());

    PostStatus(QStringLiteral("Scanning.Directory"));
    if (settings.Action)
        SyncUp(settings.RemoteDir, settings.LocalDir);
    else
        SyncDown(settings.RemoteDir, settings.LocalDir);
    Pool->Finish();
    if (const std::optional<qint64> measured = ClockOffset.Measured())
        ClockOffsetFile(Engine.ClockOffsetPath()).Write(settings.Host, settings.Port, *measured);

    const std::lock_guard<std::mutex> locker(ResultLock);
    outcome.SyncedCount = TransferCount;
    outcome.Failures = Failures;
    outcome.CutLoops = CutLoops;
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
    Sink.StatusPosted(Job.Index, text);
}

void SyncRun::Dispatch(TransferTask task)
{
    Pool->Submit(std::move(task));
}

void SyncRun::Record(const TransferTask& task, const TransferResult& result)
{
    const std::lock_guard<std::mutex> locker(ResultLock);
    switch (result.Kind) {
    case TransferResultKind::Arrived:
        ++TransferCount;
        break;
    case TransferResultKind::ConnectionLost:
        NetworkError = true;
        Sink.StatusPosted(Job.Index, QStringLiteral("传输失败:") + task.RemotePath.Text);
        Failures.append(result.Failure);
        break;
    case TransferResultKind::Failed:
        Failures.append(result.Failure);
        break;
    case TransferResultKind::Stopped:
    case TransferResultKind::NotNeeded:
        break;
    }
}

void SyncRun::Fail(const QString& path, const QString& reason)
{
    const std::lock_guard<std::mutex> locker(ResultLock);
    Failures.append(FailedTransfer {path, reason});
}

bool SyncRun::Stopping() const
{
    return Cancel && Cancel->IsCancelled();
}

bool SyncRun::TypedRemotePath(const QString& text, ServerPath* path)
{
    path->Text = text;
    return Engine.Client().Encode(text, &path->Bytes);
}
