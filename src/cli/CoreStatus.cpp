/*
 * Turns the results of loading and changing the job file into messages on standard error and into
 * exit statuses. LoadOrReport comes before a command uses the core's table, and ReportChange takes
 * the result of a change already tried. Both add the group hint after a file error, but only for
 * an account outside the group.
 */
#include "cli/CoreStatus.h"

#include "cli/CommandOutput.h"
#include "cli/ExitStatus.h"
#include "jobs/JobFileGroup.h"

namespace {

// An account outside the group learns why and what lets it in.
void ExplainGroup(const QString& jobFilePath)
{
    if (!JobFileGroup::IsOutsider(jobFilePath))
        return;
    PrintError(QStringLiteral("tarnwell-sync: only members of the group %1 may read and change the jobs of this machine; "
                              "an administrator adds you with \"%2\" (then log in again)")
                   .arg(QString::fromLatin1(JobFileGroup::GroupName), JobFileGroup::AddMemberCommand()));
}

} // namespace

bool LoadOrReport(SyncCore& core)
{
    if (core.Load())
        return true;
    PrintError(QStringLiteral("tarnwell-sync: cannot read the job file %1: %2").arg(core.JobFilePath(), core.ErrorString()));
    ExplainGroup(core.JobFilePath());
    return false;
}

int ReportChange(const SyncCore& core, SyncCore::ChangeResult result, int slot)
{
    switch (result) {
    case SyncCore::ChangeResult::Done:
        return ExitOk;
    case SyncCore::ChangeResult::NoSuchJob:
        PrintError(QStringLiteral("tarnwell-sync: slot %1 holds no job").arg(slot));
        return ExitFailed;
    case SyncCore::ChangeResult::TableFull:
        PrintError(QStringLiteral("tarnwell-sync: the job table is full (%1 jobs)").arg(JobTable::MaxJobs));
        return ExitFailed;
    // A failed save leaves the switch and ends with 2, since the trouble lies in the job file; a
    // missing job or a full table ends with 1.
    case SyncCore::ChangeResult::SaveFailed:
        break;
    }
    PrintError(QStringLiteral("tarnwell-sync: cannot write the job file %1: %2").arg(core.JobFilePath(), core.ErrorString()));
    ExplainGroup(core.JobFilePath());
    return ExitJobFile;
}
