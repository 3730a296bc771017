#include "sync/SyncRun.h"

#include "platform/ThreadFileRights.h"
#include "sync/ClockOffsetFile.h"
#include "sync/RunConnection.h"
#include "sync/SpelledPath.h"
#include "sync/TransferPool.h"

#include "platform/LocalPath.h"

#include <algorithm>

SyncRun::SyncRun(RunConnection& connection, const RunSettings& settings, const JobTable::TakenJob& job, StatusSink* sink,
    CancelTokenPtr cancel, bool dryRun)
    : Connection(connection)
    , Settings(settings)
    , Job(job)
    , Sink(sink)
    , Cancel(std::move(cancel))
    , DryRun(dryRun)
    , Clock(connection)
    , ClockOffset(job.Job.Action ? ClockOffsetFile(settings.ClockOffsetPath).Read(job.Job.Host, job.Job.Port) : std::nullopt)
    , LocalNow(QDateTime::fromSecsSinceEpoch(settings.Now(), Qt::LocalTime))
    , Meter(&Sink, Job.Index)
    , Walker(connection, Job.Job, &Sink, Job.Index, Cancel, TransferShares {&Limiter, &Meter})
{
    Connection.SetCancelToken(Cancel);
}

SyncRun::~SyncRun()
{
    // Beside the job file, so written with the program's own rights, not
    // those of the local folder's owner that the run took.
    if (const std::optional<qint64> measured = ClockOffset.Measured())
        ClockOffsetFile(Settings.ClockOffsetPath).Write(Job.Job.Host, Job.Job.Port, *measured);
}

void SyncRun::Abort()
{
    const std::lock_guard<std::mutex> locker(PoolLock);
    Aborted = true;
    if (Pool)
        Pool->Abort();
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
    // Root works in another account's folder with that account's rights, on each of the run's threads.
    const std::optional<AccountRights> owner = AccountRights::ForLocalPath(settings.LocalDir);
    const ThreadFileRights rights(owner);
    if (!rights.Taken()) {
        outcome.Failures.append(FailedTransfer {settings.LocalDir, QStringLiteral("无法取得本地目录所有者的权限")});
        return outcome;
    }
    if (const RemoteResult connected = Connection.Connect(settings); !connected) {
        outcome.Kind = Stopping() ? RunOutcomeKind::Stopped : RunOutcomeKind::LoginFailed;
        outcome.Detail = connected.Text;
        return outcome;
    }
    const bool settingsSound = TakeJobSettings();
    TransferPool::Setup setup;
    // A dry run moves nothing, and a file job one file.
    setup.Connections = DryRun || settings.IsFile ? 1 : std::clamp(Settings.TransferConnections, 1, 8);
    setup.Model = &Connection;
    setup.Login = settings;
    setup.Sink = &Sink;
    setup.Slot = Job.Index;
    setup.Cancel = Cancel;
    setup.LocalRights = owner;
    setup.Shares = TransferShares {&Limiter, &Meter};
    {
        const std::lock_guard<std::mutex> locker(PoolLock);
        Pool = std::make_unique<TransferPool>(std::move(setup), Walker,
            [this](const TransferTask& task, const TransferResult& result) { Record(task, result); });
        if (Aborted)
            Pool->Abort();
    }
    if (settingsSound)
        Pool->OpenAhead();

    PostStatus(QStringLiteral("Scanning.Directory"));
    if (settingsSound && settings.Action)
        SyncUp(settings.RemoteDir, settings.LocalDir);
    else if (settingsSound)
        SyncDown(settings.RemoteDir, settings.LocalDir);
    Pool->Finish();
    // Ends the login rather than leaving it idle until the next run, and
    // with it the commands still waiting for a write (a file's MFMT).
    Connection.Close();

    const std::lock_guard<std::mutex> locker(ResultLock);
    outcome.SyncedCount = TransferCount;
    outcome.Failures = Failures;
    outcome.CutLoops = CutLoops;
    if (Cancelled())
        outcome.Kind = RunOutcomeKind::Stopped;
    else if (HaltedAs)
        outcome.Kind = *HaltedAs;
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

// Needs the pool, which is null until Execute has made it.
void SyncRun::Dispatch(TransferTask task)
{
    Pool->Submit(std::move(task));
}

bool SyncRun::TakeJobSettings()
{
    const SyncJob& job = Job.Job;
    QString error;
    // Filters and limits were checked when the job was stored; a hand-edited file may still hold a bad one.
    std::optional<PathFilter> filter = PathFilter::Make(job.Exclude, job.Include, &error);
    if (!filter) {
        Fail(job.LocalDir, error);
        return false;
    }
    Filter = std::move(*filter);
    const QString limit = job.SpeedLimit.isEmpty() ? Settings.SpeedLimit : job.SpeedLimit;
    const std::optional<SpeedSchedule> schedule = SpeedSchedule::Parse(limit, &error);
    if (!schedule) {
        Fail(job.LocalDir, error);
        return false;
    }
    Limiter.SetSchedule(*schedule);
    return true;
}

const FilterPattern* SyncRun::LeftOut(const QString& localDirectory, const QString& name, bool isFolder)
{
    // A file job names its one file itself.
    if (Filter.IsEmpty() || Job.Job.IsFile)
        return nullptr;
    // Only the root's length is used, so localDirectory must begin with LocalDir. With '/' as
    // separator, root "/data" and folder "/data/a/b/" leave "/a/b/", trimmed to "a/b", and "c.txt"
    // is matched as "a/b/c.txt"; in the root itself the name stands alone.
    const QString& root = Job.Job.LocalDir;
    QString folder = localDirectory.mid(root.size());
    while (folder.startsWith(LocalSeparator))
        folder.remove(0, 1);
    while (folder.endsWith(LocalSeparator))
        folder.chop(1);
    const QString relative = folder.isEmpty() ? name : folder + u'/' + name;
    return Filter.ExcludedBy(relative, isFolder);
}

void SyncRun::NoteLeftOut(const QString& shownPath, const FilterPattern& pattern)
{
    if (DryRun)
        Sink.Excluded(Job.Index, shownPath, pattern.Text());
}

// Holds ResultLock throughout, and the mutex is not recursive: nothing called from here,
// Pool->Halt included, may come back into Record or Fail on this thread.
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
    case TransferResultKind::ServerFull:
    case TransferResultKind::LocalDiskFull:
        Failures.append(result.Failure);
        // The first full disk names the outcome; a later one from another connection adds only its
        // failure.
        if (!HaltedAs)
            HaltedAs = result.Kind == TransferResultKind::ServerFull ? RunOutcomeKind::ServerFull : RunOutcomeKind::LocalDiskFull;
        Halted = true;
        // No other file can fare better: the walk stops and no file starts;
        // those under way on other connections go on to their end.
        Pool->Halt();
        break;
    // Neither counts as a transfer or a failure, so a run of nothing else ends as NothingToDo.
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
    return Halted || Cancelled();
}

// Kept apart from Stopping so that Execute can tell a user's stop from a full disk. A run without
// a token is never cancelled.
bool SyncRun::Cancelled() const
{
    return Cancel && Cancel->IsCancelled();
}

RemoteResult SyncRun::TypedRemotePath(const QString& text, ServerPath* path)
{
    return ResolveSpelledPath(text, SpelledPathSteps::Of(Connection), path);
}
