#pragma once

#include "core/RunHistory.h"
#include "jobs/JobTable.h"
#include "sync/RunOutcome.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class CoreEvents;

// What every program of Tarnwell shares: the job table with its job file
// (locked from load to save, saved after every change, reloaded when another
// process changed it, where the program follows it), the settings and the sync worker. The window, the
// service and the companion are thin layers over it.
class SyncCore : public QObject {
    Q_OBJECT

public:
    enum class ChangeResult {
        Done,
        NoSuchJob,   // the slot holds no job
        TableFull,   // all 99 slots are taken
        SaveFailed,  // the job file could not be written; the table is as it was
    };

    // Whether a load gives each job that has not run in this process the
    // text of its last run, read from the history: the window shows it; a
    // one-shot command prints none and need not read the history.
    enum class LastRunTexts { Shown, NotRead };

    // events: where status texts, progress and outcomes of runs go; may be null.
    // An empty path means the job file of the running program.
    explicit SyncCore(CoreEvents* events = nullptr, QString jobFilePath = {}, LastRunTexts lastRuns = LastRunTexts::Shown);
    ~SyncCore() override;

    // Loads the job file into the table. False when it exists and cannot be read.
    bool Load();
    // From now on a save by another program is taken in (Reload) shortly
    // after; for the programs that stay running, not for one-shot commands.
    void FollowJobFile();
    QString JobFilePath() const;
    QString ErrorString() const;

    // Every run's record, beside the job file.
    const RunHistory& History() const;

    // Read-only view for lists; changes go through the operations below.
    const JobTable& Table() const;

    // Each change locks the job file, takes in what another process saved
    // meanwhile, applies itself and saves.
    // StoreJob: into openedFrom when the job was opened from a slot (-1 for a
    // new job); a job of the same identity elsewhere is replaced and openedFrom freed.
    ChangeResult StoreJob(const SyncJob& job, int openedFrom = -1, int* storedSlot = nullptr);
    ChangeResult DeleteJob(int slot);
    ChangeResult ToggleJob(int slot);
    ChangeResult SetJobEnabled(int slot, bool enabled);
    // Makes the job due and wakes the worker at once.
    ChangeResult RunJobNow(int slot);
    // Saves the table as it stands (at exit).
    bool Save();

    // Takes in the job file as another process left it, keeping the status
    // and schedule of jobs whose identity is unchanged.
    bool Reload();

    // The worker: runs due jobs on its own thread until StopWorker.
    void StartWorker();
    // Cancels the running job and joins the worker within a second.
    void StopWorker();
    bool IsWorkerRunning() const;

    // Runs one job now on the calling thread, as the worker would (status
    // texts, the run lock, the end-of-run schedule). dryRun transfers nothing.
    // Empty when the slot holds no job or another process runs it.
    std::optional<RunOutcome> RunJobHere(int slot, bool dryRun = false);
    // Cancels whatever run RunJobHere or the worker has under way; any thread.
    void CancelRuns();

signals:
    // The table was reloaded from the job file.
    void JobsReloaded();

private:
    struct Private;
    std::unique_ptr<Private> D;
};
