#include "core/SyncCore.h"

#include "core/AppSettings.h"
#include "core/CoreEvents.h"
#include "core/EngineSettings.h"
#include "core/RunHistoryWriter.h"
#include "jobs/JobFile.h"
#include "jobs/JobFileLock.h"
#include "worker/CProcessControl.h"
#include "worker/JobRunner.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

#include <functional>

namespace {

// Outside saves come as a burst of watcher signals (write, rename); one reload follows them.
constexpr int ReloadDelayMilliseconds = 200;
// Another program holds the job file only for a load and a save.
constexpr std::chrono::milliseconds LockWait {10'000};

// Waits for another program to let go of the job file. A lock file that
// cannot be made (a folder that is missing or not ours) guards a job file
// that cannot be saved either: its load and save say why for themselves.
bool LockJobFile(JobFileLock& lock, QString* error)
{
    if (lock.Acquire(LockWait) != JobFileLock::Result::Busy)
        return true;
    *error = lock.ErrorString();
    return false;
}

} // namespace

struct SyncCore::Private {
    Private(CoreEvents* events, QString path, LastRunTexts lastRuns)
        : Events(events)
        , LastRuns(lastRuns)
        , Path(path.isEmpty() ? JobFile::JobFilePath() : std::move(path))
        , CodePage(AppSettings(QString::fromLatin1(MainProgramName)).JobFileCodePage())
        , File(Table, Path, CodePage)
        , History(Path)
        , Recorder(History, Table, events)
        , Worker(Table, &Recorder, [this] { return Settings(); })
    {
    }

    // The program's settings as they are when a run starts, so that a
    // changed settings file counts from the next run on.
    RunSettings Settings() const
    {
        RunSettings settings = EngineSettings();
        // Beside the job file, so that every program running its jobs shares it.
        settings.ClockOffsetPath = Path + QStringLiteral(".clock");
        return settings;
    }

    // With the job file locked: takes in the file as it is now.
    bool ReloadLocked()
    {
        JobTable loaded([this] { return Table.Now(); });
        JobFile reader(loaded, Path, CodePage);
        if (!reader.LoadJobFile()) {
            Error = reader.ErrorString();
            return false;
        }
        Table.TakeInLoaded(loaded);
        if (LastRuns == LastRunTexts::Shown)
            ShowLastRuns();
        return true;
    }

    // A job that has not run in this process shows how its last run ended,
    // whichever program ran it.
    void ShowLastRuns()
    {
        QList<RunRecord> runs;
        bool read = false;
        for (int slot = 0; slot < JobTable::MaxJobs; ++slot) {
            const SyncJob job = Table.Slot(slot);
            if (!job.IsInUse() || !job.StatusText.isEmpty())
                continue;
            if (!read) {
                runs = History.AllRuns();
                read = true;
            }
            for (auto run = runs.crbegin(); run != runs.crend(); ++run) {
                if (RunHistory::IsOfJob(*run, job)) {
                    Table.StoreStatusText(slot, Table.Generation(slot), RunOutcomeText(run->Outcome));
                    break;
                }
            }
        }
    }

    ChangeResult Change(const std::function<ChangeResult()>& apply)
    {
        JobFileLock lock(Path);
        if (!LockJobFile(lock, &Error))
            return ChangeResult::SaveFailed;
        if (!ReloadLocked())
            return ChangeResult::SaveFailed;
        const ChangeResult result = apply();
        if (result != ChangeResult::Done)
            return result;
        if (!File.SaveJobFile()) {
            Error = File.ErrorString();
            // The file was left as it was; so is the table.
            ReloadLocked();
            return ChangeResult::SaveFailed;
        }
        return ChangeResult::Done;
    }

    // A change to the job the caller saw in this slot. Another program's save,
    // taken in first, may have moved that job to another slot or removed it.
    ChangeResult ChangeSlot(int slot, const std::function<ChangeResult(int)>& apply)
    {
        const SyncJob seen = Table.Slot(slot);
        return Change([&] {
            if (!seen.IsInUse())
                return ChangeResult::NoSuchJob;
            const SyncJob current = Table.Slot(slot);
            const int now = current.IsInUse() && JobTable::SameIdentity(current, seen) ? slot : Table.FindJob(seen);
            return now < 0 ? ChangeResult::NoSuchJob : apply(now);
        });
    }

    void Watch()
    {
        if (!Watcher)
            return;
        const QFileInfo info(Path);
        QStringList paths {info.absolutePath()};
        if (info.exists())
            paths.append(info.absoluteFilePath());
        const QStringList watched = Watcher->files() + Watcher->directories();
        for (const QString& path : std::as_const(paths)) {
            if (!watched.contains(path))
                Watcher->addPath(path);
        }
    }

    CoreEvents* Events;
    const LastRunTexts LastRuns;
    const QString Path;
    const QByteArray CodePage;
    JobTable Table;
    JobFile File;
    RunHistory History;
    // Every run that ends here, on the worker or on the caller's thread, is recorded through it.
    RunHistoryWriter Recorder;
    CProcessControl Worker;
    FtpSyncEngine HereEngine;
    std::mutex HereLock;
    CancelTokenPtr HereRun;
    QString Error;
    // Only for programs that stay: a one-shot command would pay for setting it up and closing it.
    std::unique_ptr<QFileSystemWatcher> Watcher;
    QTimer ReloadTimer;
};

SyncCore::SyncCore(CoreEvents* events, QString jobFilePath, LastRunTexts lastRuns)
    : D(std::make_unique<Private>(events, std::move(jobFilePath), lastRuns))
{
    D->ReloadTimer.setSingleShot(true);
    D->ReloadTimer.setInterval(ReloadDelayMilliseconds);
    connect(&D->ReloadTimer, &QTimer::timeout, this, [this] { Reload(); });
}

SyncCore::~SyncCore()
{
    StopWorker();
}

bool SyncCore::Load()
{
    JobFileLock lock(D->Path);
    if (!LockJobFile(lock, &D->Error))
        return false;
    D->Error.clear();
    if (!D->ReloadLocked())
        return false;
    D->Watch();
    return true;
}

void SyncCore::FollowJobFile()
{
    if (D->Watcher)
        return;
    D->Watcher = std::make_unique<QFileSystemWatcher>();
    const auto changed = [this] { D->ReloadTimer.start(); };
    connect(D->Watcher.get(), &QFileSystemWatcher::fileChanged, this, changed);
    connect(D->Watcher.get(), &QFileSystemWatcher::directoryChanged, this, changed);
    D->Watch();
}

QString SyncCore::JobFilePath() const
{
    return D->Path;
}

QString SyncCore::ErrorString() const
{
    return D->Error;
}

const RunHistory& SyncCore::History() const
{
    return D->History;
}

const JobTable& SyncCore::Table() const
{
    return D->Table;
}

SyncCore::ChangeResult SyncCore::StoreJob(const SyncJob& job, int openedFrom, int* storedSlot)
{
    const SyncJob opened = D->Table.Slot(openedFrom);
    return D->Change([&] {
        JobTable& table = D->Table;
        // The opened job may have moved meanwhile; if it is gone, the edit is a new job.
        if (opened.IsInUse() && !JobTable::SameIdentity(table.Slot(openedFrom), opened))
            openedFrom = table.FindJob(opened);
        const bool edited = opened.IsInUse() && JobTable::IsValidIndex(openedFrom) && table.Slot(openedFrom).IsInUse();
        int slot = -1;
        const int same = table.FindJob(job);
        if (edited && same >= 0 && same != openedFrom) {
            // The edit gave it the identity of another job: that one is replaced.
            table.StoreJobAt(same, job);
            table.DeleteJob(openedFrom);
            slot = same;
        } else if (edited) {
            table.StoreJobAt(openedFrom, job);
            slot = openedFrom;
        } else {
            slot = table.StoreJob(job);
        }
        if (slot < 0)
            return ChangeResult::TableFull;
        if (storedSlot != nullptr)
            *storedSlot = slot;
        return ChangeResult::Done;
    });
}

SyncCore::ChangeResult SyncCore::DeleteJob(int slot)
{
    return D->ChangeSlot(slot, [this](int now) {
        D->Table.DeleteJob(now);
        return ChangeResult::Done;
    });
}

SyncCore::ChangeResult SyncCore::ToggleJob(int slot)
{
    return D->ChangeSlot(slot, [this](int now) {
        D->Table.ToggleJob(now);
        return ChangeResult::Done;
    });
}

SyncCore::ChangeResult SyncCore::SetJobEnabled(int slot, bool enabled)
{
    return D->ChangeSlot(slot, [this, enabled](int now) {
        if (D->Table.Slot(now).Enabled != enabled)
            D->Table.ToggleJob(now);
        return ChangeResult::Done;
    });
}

SyncCore::ChangeResult SyncCore::RunJobNow(int slot)
{
    if (!D->Table.Slot(slot).IsInUse())
        return ChangeResult::NoSuchJob;
    // The schedule is not saved: nothing to write.
    D->Table.MakeJobDue(slot);
    D->Worker.WakeUp();
    return ChangeResult::Done;
}

bool SyncCore::Save()
{
    return D->Change([] { return ChangeResult::Done; }) == ChangeResult::Done;
}

bool SyncCore::Reload()
{
    JobFileLock lock(D->Path);
    if (!LockJobFile(lock, &D->Error))
        return false;
    if (!D->ReloadLocked())
        return false;
    // A file saved by renaming over it is a new file to watch.
    D->Watch();
    emit JobsReloaded();
    return true;
}

void SyncCore::StartWorker()
{
    D->Worker.Start();
}

void SyncCore::StopWorker()
{
    D->Worker.Stop();
    CancelRuns();
}

bool SyncCore::IsWorkerRunning() const
{
    return D->Worker.IsRunning();
}

std::optional<RunOutcome> SyncCore::RunJobHere(int slot, bool dryRun)
{
    const CancelTokenPtr token = CancelToken::Create();
    {
        std::lock_guard<std::mutex> locker(D->HereLock);
        D->HereRun = token;
    }
    // A dry run moves nothing: it is no run of the history.
    JobRunner runner(D->Table, D->HereEngine, [this] { return D->Settings(); },
        dryRun ? static_cast<RunEvents*>(D->Events) : &D->Recorder);
    std::optional<RunOutcome> outcome = runner.RunNow(slot, token, dryRun);
    std::lock_guard<std::mutex> locker(D->HereLock);
    D->HereRun.reset();
    return outcome;
}

void SyncCore::CancelRuns()
{
    D->Worker.CancelCurrentRun();
    std::lock_guard<std::mutex> locker(D->HereLock);
    if (D->HereRun)
        D->HereRun->Cancel();
}
