#include "cli/RunCommand.h"

#include "cli/CommandOutput.h"
#include "cli/ConsoleStatusSink.h"
#include "core/EngineSettings.h"
#include "cli/ExitStatus.h"
#include "jobs/JobFile.h"
#include "jobs/JobTable.h"
#include "core/AppSettings.h"
#include "sync/FtpSyncEngine.h"

#include <QRegularExpression>

namespace {

bool IsSuccess(const QString& result)
{
    static const QRegularExpression synced(QStringLiteral("^本次同步了\\(\\d+\\)个文件$"));
    return result == QStringLiteral("无差异文件需要同步。") || synced.match(result).hasMatch();
}

} // namespace

int RunRunCommand(ArgumentList& arguments, const QString& jobFilePath)
{
    const bool dryRun = arguments.TakeFlag(QStringLiteral("dry-run"));
    const QStringList positionals = arguments.TakePositionals();
    if (arguments.HasError()) {
        PrintError(QStringLiteral("tarnwell-sync: ") + arguments.Error());
        return ExitUsage;
    }
    QList<int> chosen;
    for (const QString& text : positionals) {
        bool ok = false;
        const int slot = text.toInt(&ok);
        if (!ok || !JobTable::IsValidIndex(slot)) {
            PrintError(QStringLiteral("tarnwell-sync: expected slot numbers from 0 to %1").arg(JobTable::MaxJobs - 1));
            return ExitUsage;
        }
        chosen.append(slot);
    }

    JobTable table;
    JobFile file(table, jobFilePath, AppSettings(QString::fromLatin1(MainProgramName)).JobFileCodePage());
    if (!file.LoadJobFile()) {
        PrintError(QStringLiteral("tarnwell-sync: cannot read the job file %1: %2").arg(jobFilePath, file.ErrorString()));
        return ExitJobFile;
    }
    if (positionals.isEmpty()) {
        for (int slot = 0; slot < JobTable::MaxJobs; ++slot) {
            const SyncJob job = table.Slot(slot);
            if (job.IsInUse() && job.Enabled)
                chosen.append(slot);
        }
    }

    ConsoleStatusSink sink;
    FtpSyncEngine engine;
    ApplyEngineSettings(engine);
    engine.SetStatusSink(&sink);
    engine.SetDryRun(dryRun);
    bool allSucceeded = true;
    for (const int slot : std::as_const(chosen)) {
        const SyncJob job = table.Slot(slot);
        if (!job.IsInUse()) {
            PrintError(QStringLiteral("tarnwell-sync: slot %1 holds no job").arg(slot));
            allSucceeded = false;
            continue;
        }
        engine.RunJob(table, JobTable::TakenJob {slot, table.Generation(slot), job});
        sink.EndProgress();
        const QString result = table.Slot(slot).StatusText;
        if (dryRun && !engine.NetworkError && !result.startsWith(QLatin1String("Err:"))) {
            PrintLine(QStringLiteral("[%1] %2 file(s) would be transferred").arg(slot).arg(engine.TransferCount));
            continue;
        }
        PrintLine(QStringLiteral("[%1] %2").arg(slot).arg(result));
        allSucceeded = allSucceeded && IsSuccess(result);
    }
    return allSucceeded ? ExitOk : ExitFailed;
}
