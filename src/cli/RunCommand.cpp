/*
 * Runs the named jobs, or every enabled one when none is named, in this process and in turn. All
 * slot numbers are checked before the job file is loaded, so a mistyped one stops the command
 * before a job has started. A job that fails does not stop the later ones, but makes the final
 * status ExitFailed.
 */
#include "cli/RunCommand.h"

#include "cli/CommandOutput.h"
#include "cli/CommandParser.h"
#include "cli/ConsoleStatusSink.h"
#include "cli/CoreStatus.h"
#include "cli/ExitStatus.h"
#include "core/SyncCore.h"
#include "platform/PrintableText.h"

int RunRunCommand(const QStringList& arguments, const QString& jobFilePath)
{
    CommandParser parser(QStringLiteral("tarnwell-sync run"), QStringLiteral("tarnwell-sync run [--dry-run] [SLOT...]"));
    parser.AddFlag(QStringLiteral("dry-run"), QStringLiteral("Name what differs and transfer nothing."));
    parser.AddPositional(QStringLiteral("SLOT"), QStringLiteral("Jobs to run (default: every enabled job)."),
        QStringLiteral("[SLOT...]"));
    if (const std::optional<int> status = parser.Parse(arguments))
        return *status;
    const bool dryRun = parser.IsSet(QStringLiteral("dry-run"));
    QList<int> chosen;
    for (const QString& text : parser.Positionals()) {
        bool ok = false;
        const int slot = text.toInt(&ok);
        if (!ok || !JobTable::IsValidIndex(slot))
            return UsageError(QStringLiteral("expected slot numbers from 0 to %1").arg(JobTable::MaxJobs - 1));
        // Order and repeats are kept: "3 1 3" runs slot 3 twice.
        chosen.append(slot);
    }

    ConsoleStatusSink console;
    SyncCore core(&console, jobFilePath, SyncCore::LastRunTexts::NotRead);
    if (!LoadOrReport(core))
        return ExitJobFile;
    if (parser.Positionals().isEmpty()) {
        for (int slot = 0; slot < JobTable::MaxJobs; ++slot) {
            const SyncJob job = core.Table().Slot(slot);
            // A disabled job is skipped only here; named by its slot, it runs all the same.
            if (job.IsInUse() && job.Enabled)
                chosen.append(slot);
        }
    }

    bool allSucceeded = true;
    for (const int slot : std::as_const(chosen)) {
        if (!core.Table().Slot(slot).IsInUse()) {
            PrintError(QStringLiteral("tarnwell-sync: slot %1 holds no job").arg(slot));
            allSucceeded = false;
            continue;
        }
        const std::optional<RunOutcome> outcome = core.RunJobHere(slot, dryRun);
        // Ends the progress display before a message or result is printed.
        console.EndProgress();
        // No outcome means the job did not run here because another process holds it, which counts
        // as a failure.
        if (!outcome) {
            PrintError(QStringLiteral("tarnwell-sync: slot %1 is being run by another Tarnwell process").arg(slot));
            allSucceeded = false;
            continue;
        }
        // The count is printed only for a dry run that went through; a dry run with failures shows
        // the status text, as a real run does.
        const bool planned = outcome->Kind == RunOutcomeKind::NothingToDo || outcome->Kind == RunOutcomeKind::Synced;
        if (dryRun && planned && !outcome->HasFailures())
            PrintLine(QStringLiteral("[%1] %2 file(s) would be transferred").arg(slot).arg(outcome->SyncedCount));
        else
            PrintLine(QStringLiteral("[%1] %2").arg(QString::number(slot), EscapeControls(core.Table().Slot(slot).StatusText)));
        allSucceeded = allSucceeded && outcome->Succeeded();
    }
    return allSucceeded ? ExitOk : ExitFailed;
}
