/*
 * Prints stored runs as tab-separated lines, for one slot or for each slot in use. Arguments are
 * checked before the job file is loaded, so a usage error is reported even when that file is
 * unreadable. The history is fetched once as a single list, and each job then picks its own runs
 * out of it.
 */
#include "cli/HistoryCommand.h"

#include "cli/CommandOutput.h"
#include "cli/CommandParser.h"
#include "cli/CoreStatus.h"
#include "cli/ExitStatus.h"
#include "core/SyncCore.h"

#include <QDateTime>

namespace {

QString TimeText(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds).toString(Qt::ISODate);
}

void PrintRuns(int slot, const QList<RunRecord>& runs)
{
    for (const RunRecord& run : runs) {
        PrintLine(QStringList {
            QString::number(slot),
            TimeText(run.Started),
            TimeText(run.Ended),
            RunHistory::KindName(run.Outcome.Kind),
            QString::number(run.Outcome.SyncedCount),
            QString::number(run.Bytes),
            RunOutcomeText(run.Outcome),
        }.join(u'\t'));
        // The leading tab leaves the first field empty, which tells a failed file from a run line,
        // where that field holds the slot number.
        for (const FailedTransfer& failed : run.Outcome.Failures)
            PrintLine(QStringLiteral("\t%1\t%2").arg(failed.Path, failed.Reason));
    }
}

} // namespace

int RunHistoryCommand(const QStringList& arguments, const QString& jobFilePath)
{
    CommandParser parser(QStringLiteral("tarnwell-sync history"), QStringLiteral("tarnwell-sync history [SLOT]"));
    parser.AddPositional(QStringLiteral("SLOT"), QStringLiteral("The job (default: every job)."), QStringLiteral("[SLOT]"));
    if (const std::optional<int> status = parser.Parse(arguments))
        return *status;
    const QStringList positionals = parser.Positionals();
    int only = -1;
    if (!positionals.isEmpty()) {
        bool ok = false;
        // With two or more arguments toInt is not called and ok stays false, so "3 4" is refused
        // just as "x" is.
        only = positionals.size() == 1 ? positionals[0].toInt(&ok) : -1;
        if (!ok || !JobTable::IsValidIndex(only))
            return UsageError(QStringLiteral("expected one slot number from 0 to %1").arg(JobTable::MaxJobs - 1));
    }
    SyncCore core(nullptr, jobFilePath, SyncCore::LastRunTexts::NotRead);
    if (!LoadOrReport(core))
        return ExitJobFile;
    // Only a slot asked for by number is an error when empty; the loop below passes over empty
    // slots silently.
    if (only >= 0 && !core.Table().Slot(only).IsInUse()) {
        PrintError(QStringLiteral("slot %1 holds no job").arg(only));
        return ExitFailed;
    }
    const QList<RunRecord> all = core.History().AllRuns();
    for (int slot = 0; slot < JobTable::MaxJobs; ++slot) {
        const SyncJob job = core.Table().Slot(slot);
        if (!job.IsInUse() || (only >= 0 && slot != only))
            continue;
        QList<RunRecord> runs;
        // Walking from the back takes the latest stored runs first, so the limit cuts off the
        // oldest ones.
        for (auto run = all.crbegin(); run != all.crend() && runs.size() < RunHistory::MaxRunsPerJob; ++run) {
            if (RunHistory::IsOfJob(*run, job))
                runs.append(*run);
        }
        PrintRuns(slot, runs);
    }
    return ExitOk;
}
