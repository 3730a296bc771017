#include "cli/CoreStatus.h"

#include "cli/CommandOutput.h"
#include "cli/ExitStatus.h"

bool LoadOrReport(SyncCore& core)
{
    if (core.Load())
        return true;
    PrintError(QStringLiteral("tarnwell-sync: cannot read the job file %1: %2").arg(core.JobFilePath(), core.ErrorString()));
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
    case SyncCore::ChangeResult::SaveFailed:
        break;
    }
    PrintError(QStringLiteral("tarnwell-sync: cannot write the job file %1: %2").arg(core.JobFilePath(), core.ErrorString()));
    return ExitJobFile;
}
