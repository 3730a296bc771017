#pragma once

#include "ftp/CancelToken.h"
#include "jobs/JobTable.h"
#include "sync/RunOutcome.h"
#include "sync/RunSettings.h"

#include <functional>

class FtpSyncEngine;
class RunEvents;

// The settings a run takes, read as it starts.
using RunSettingsSource = std::function<RunSettings()>;

// Runs one taken job as the worker does: under the job's cross-process run
// lock, with its status texts stored in the job (only while the slot still
// holds that job) and passed on, its result text stored at the end and its
// next run scheduled. The one place that writes a run's news into the table.
// Each run takes the settings the source gives as it starts.
class JobRunner {
public:
    JobRunner(JobTable& table, FtpSyncEngine& engine, RunSettingsSource settings, RunEvents* events);

    // Empty when another process runs the job; its slot is then left as it was.
    std::optional<RunOutcome> RunIfDue(int slot, const CancelTokenPtr& cancel);
    // Runs the job of the slot now, due or not.
    std::optional<RunOutcome> RunNow(int slot, const CancelTokenPtr& cancel, bool dryRun);

private:
    RunOutcome Run(const JobTable::TakenJob& job, const CancelTokenPtr& cancel, bool dryRun);

    JobTable& Table;
    FtpSyncEngine& Engine;
    const RunSettingsSource Settings;
    RunEvents* Events;
};
