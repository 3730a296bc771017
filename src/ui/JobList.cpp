/*
 * Keeps the rows of a tree list in step with the job table. Shown remembers, per slot, the row,
 * the job and the slot's generation at the last refresh; RefreshJobList matches that snapshot
 * against the table so that rows survive moves and edits. The status, progress and rate updates
 * find their row through it and do nothing when the slot has changed since. What a row knows
 * beyond its texts, such as the last result or a failure mark, lives in item data roles and so
 * travels with the row.
 */
#include "ui/JobList.h"

#include "ui/JobRowTexts.h"
#include "ui/ReportList.h"
#include "ui/ShellIcons.h"

#include <QLocale>
#include <QSet>

JobList::JobList(ReportList& list, const JobTable& table, const RunHistory* history)
    : List(list)
    , Table(table)
    , History(history)
{
    // Paths differ at their ends: the middle goes when a cell is too narrow.
    List.setTextElideMode(Qt::ElideMiddle);
}

void JobList::DefineColumns()
{
    List.DefineColumn(RemoteColumn, QStringLiteral("远程位置"), 200, Qt::AlignLeft);
    List.DefineColumn(LocalColumn, QStringLiteral("本地位置"), 163, Qt::AlignLeft);
    List.DefineColumn(ModeColumn, QStringLiteral("模式"), 60, Qt::AlignHCenter);
    List.DefineColumn(NextRunColumn, QStringLiteral("下次执行"), 80, Qt::AlignHCenter);
    List.DefineColumn(StatusColumn, QStringLiteral("任务情况"), 168, Qt::AlignHCenter);
    List.DefineColumn(HostColumn, QStringLiteral("主机"), 90, Qt::AlignHCenter);
    List.SetDisplayOrder({RemoteColumn, LocalColumn, HostColumn, ModeColumn, NextRunColumn, StatusColumn});
}

bool JobList::IsCurrent(int slot) const
{
    // The index check comes first because it guards the array access. A differing generation means
    // the slot was changed after the last refresh, so its row may belong to another job.
    return JobTable::IsValidIndex(slot) && Shown[slot].Row && Shown[slot].Generation == Table.Generation(slot);
}

void JobList::RefreshJobList()
{
    // The passes below read the old snapshot while building the new one. Each row can be claimed
    // once, and the surest match goes first.
    const std::array<ShownJob, JobTable::MaxJobs> before = Shown;
    std::array<ShownJob, JobTable::MaxJobs> now {};
    QSet<QTreeWidgetItem*> claimed;
    for (int slot = 0; slot < JobTable::MaxJobs; ++slot) {
        now[slot].Generation = Table.Generation(slot);
        now[slot].Job = Table.Slot(slot);
    }
    const auto claim = [&](int slot, QTreeWidgetItem* row) {
        now[slot].Row = row;
        claimed.insert(row);
    };
    // The same generation of a slot is the same job.
    for (int slot = 0; slot < JobTable::MaxJobs; ++slot) {
        // Runs before the search by identity, so that an identical job in a lower slot cannot take
        // this job's row.
        if (now[slot].Job.IsInUse() && before[slot].Row && before[slot].Generation == now[slot].Generation)
            claim(slot, before[slot].Row);
    }
    // A job that moved to another slot (a reload, a delete above it) keeps its row and its last result.
    for (int slot = 0; slot < JobTable::MaxJobs; ++slot) {
        // Setting Row ends the inner loop. If slot 0 is deleted and the job of slot 1 moves down,
        // slot 0 finds its row at before[1]. Two identical jobs get different rows, because a
        // claimed row is passed over.
        for (int other = 0; now[slot].Job.IsInUse() && !now[slot].Row && other < JobTable::MaxJobs; ++other) {
            if (before[other].Row && !claimed.contains(before[other].Row)
                && JobTable::SameIdentity(before[other].Job, now[slot].Job))
                claim(slot, before[other].Row);
        }
    }
    // A job edited in place keeps the row it had, so the list does not jump.
    for (int slot = 0; slot < JobTable::MaxJobs; ++slot) {
        QTreeWidgetItem* previous = before[slot].Row;
        // Comes after the search for moved jobs, so a row whose job merely changed slots is not
        // taken here. The failure mark and last result belong to the old settings and are cleared
        // before the row is reused.
        if (now[slot].Job.IsInUse() && !now[slot].Row && previous && !claimed.contains(previous)) {
            previous->setData(RemoteColumn, FailedRole, false);
            previous->setData(StatusColumn, ResultRole, QVariant());
            claim(slot, previous);
        }
    }
    // Rows of jobs that left the table (deleted here or by another program) go.
    for (const ShownJob& shown : before) {
        if (shown.Row && !claimed.contains(shown.Row)) {
            claimed.insert(shown.Row);
            List.DeleteRow(shown.Row);
        }
    }
    QList<RunRecord> runs;
    bool read = false;
    for (int slot = 0; slot < JobTable::MaxJobs; ++slot) {
        if (!now[slot].Job.IsInUse())
            continue;
        // The history is read at most once per refresh, and only when some job needs a new row.
        // Without a history the list stays empty and new rows show no earlier result.
        if (!now[slot].Row && !read && History) {
            runs = History->AllRuns();
            read = true;
        }
        if (now[slot].Row)
            FillJobRow(now[slot].Row, now[slot].Job);
        else
            now[slot].Row = AddJobRow(now[slot].Job, runs);
    }
    // Until this point Shown still describes the old rows; the fill and add steps above work on
    // row pointers and do not look at it.
    Shown = now;
}

QTreeWidgetItem* JobList::AddJobRow(const SyncJob& job, const QList<RunRecord>& runs)
{
    QTreeWidgetItem* row = List.InsertRow(job.RemoteDir, QIcon());
    // A new row (after a start, or a job another program added) shows the job's last run.
    for (auto run = runs.crbegin(); run != runs.crend(); ++run) {
        if (run->Outcome.Kind != RunOutcomeKind::Stopped && RunHistory::IsOfJob(*run, job)) {
            ShowOutcome(row, run->Outcome);
            break;
        }
    }
    FillJobRow(row, job);
    return row;
}

QString JobList::ResultToolTip(const RunOutcome& outcome)
{
    // The outcome text comes first because ShowStatusToolTip compares the first line with the
    // status. A one-line outcome with two failed files gives three lines.
    QStringList lines {RunOutcomeText(outcome)};
    for (const FailedTransfer& failed : outcome.Failures)
        lines.append(failed.Path + QStringLiteral("  ") + failed.Reason);
    return lines.join(u'\n');
}

void JobList::ShowOutcome(QTreeWidgetItem* row, const RunOutcome& outcome)
{
    // Only stores the result. The caller must then refresh the icon and the tip, as AddJobRow and
    // ShowRunFinished do.
    row->setData(RemoteColumn, FailedRole, !outcome.Succeeded());
    row->setData(StatusColumn, ResultRole, ResultToolTip(outcome));
}

void JobList::ShowStatusToolTip(QTreeWidgetItem* row, const QString& status)
{
    // While a file is under way the tip is its progress.
    if (row->data(StatusColumn, ProgressRole).isValid())
        return;
    const QString result = row->data(StatusColumn, ResultRole).toString();
    // The cell shows the first line of the last result; the tip shows all of it.
    const bool showsResult = !status.isEmpty() && result.section(u'\n', 0, 0) == status;
    row->setToolTip(StatusColumn, showsResult ? result : status);
}

void JobList::SetRowIcon(QTreeWidgetItem* row, const SyncJob& job)
{
    // Failure outranks the file or folder icon, so the role must be up to date before this call.
    if (row->data(RemoteColumn, FailedRole).toBool())
        row->setIcon(RemoteColumn, ShellIcons::IconForFailure());
    else if (job.IsFile)
        row->setIcon(RemoteColumn, ShellIcons::IconForName(job.RemoteDir));
    else
        row->setIcon(RemoteColumn, ShellIcons::IconForFolder());
}

void JobList::FillJobRow(QTreeWidgetItem* row, const SyncJob& job)
{
    // Leaves the progress and rate roles alone, so a refresh during a transfer does not reset
    // them.
    List.SetCellText(row, RemoteColumn, job.RemoteDir);
    List.SetCellText(row, HostColumn, job.Host);
    List.SetCellText(row, StatusColumn, job.StatusText);
    List.SetCellText(row, LocalColumn, job.LocalDir);
    row->setToolTip(RemoteColumn, job.RemoteDir);
    row->setToolTip(LocalColumn, job.LocalDir);
    ShowStatusToolTip(row, job.StatusText);
    List.SetCellText(row, ModeColumn, JobRowTexts::DirectionText(job));
    List.SetCellText(row, NextRunColumn, JobRowTexts::NextRunText(job, Table.Now()));
    SetRowIcon(row, job);
}

QTreeWidgetItem* JobList::RowOfSlot(int slot) const
{
    return IsCurrent(slot) ? Shown[slot].Row : nullptr;
}

void JobList::ForgetRow(const QTreeWidgetItem* row)
{
    // Has to run for a row that is destroyed outside RefreshJobList; otherwise the next refresh
    // would use a dangling pointer. If the job is still in the table, that refresh adds a new row
    // for it.
    for (ShownJob& shown : Shown) {
        if (shown.Row == row)
            shown = ShownJob();
    }
}

int JobList::FindRowJob(const QTreeWidgetItem* row) const
{
    // The null test matters because slots without a row hold null and would match. A row whose
    // slot has changed since the refresh yields -1, so a command cannot reach the wrong job.
    for (int slot = 0; row && slot < JobTable::MaxJobs; ++slot) {
        if (Shown[slot].Row == row)
            return IsCurrent(slot) ? slot : -1;
    }
    return -1;
}

void JobList::ClearProgress(QTreeWidgetItem* row)
{
    row->setData(StatusColumn, ProgressRole, QVariant());
}

void JobList::ShowStatus(int slot)
{
    QTreeWidgetItem* row = RowOfSlot(slot);
    if (!row)
        return;
    // A new status names the next file or the end: the last file's progress is over.
    ClearProgress(row);
    const QString status = Table.Slot(slot).StatusText;
    List.SetCellText(row, StatusColumn, status);
    ShowStatusToolTip(row, status);
}

QString JobList::ProgressText(const QString& status, qint64 done, qint64 total)
{
    const QLocale locale;
    // Without a known length there is no percentage, which also avoids dividing by zero. Otherwise
    // it is cut to a whole number: 1 of 3 bytes gives 33%.
    if (total <= 0)
        return QStringLiteral("%1  %2").arg(status, locale.formattedDataSize(done));
    return QStringLiteral("%1  %2%  (%3 / %4)")
        .arg(status)
        .arg(done * 100 / total)
        .arg(locale.formattedDataSize(done), locale.formattedDataSize(total));
}

void JobList::ShowProgress(int slot, const QString& name, qint64 done, qint64 total)
{
    Q_UNUSED(name); // the status cell already names the file
    QTreeWidgetItem* row = RowOfSlot(slot);
    if (!row)
        return;
    // A share from 0 to 1 when the length is known: 50 of 200 bytes gives 0.25, and a count above
    // the total is held at 1. -1 stands for an unknown length.
    const double part = total > 0 ? double(qMin(done, total)) / double(total) : -1.0;
    row->setData(StatusColumn, ProgressRole, part);
    row->setToolTip(StatusColumn, ProgressText(Table.Slot(slot).StatusText, done, total));
}

QString JobList::RateText(qint64 bytesPerSecond)
{
    return QLocale().formattedDataSize(bytesPerSecond, 1) + QStringLiteral("/s");
}

void JobList::ShowRate(int slot, qint64 bytesPerSecond)
{
    // The rate has a role of its own: ShowStatus leaves it in place from one file to the next, and
    // ShowRunFinished removes it.
    if (QTreeWidgetItem* row = RowOfSlot(slot))
        row->setData(StatusColumn, RateRole, bytesPerSecond);
}

void JobList::ShowRunFinished(int slot, const RunOutcome& outcome)
{
    QTreeWidgetItem* row = RowOfSlot(slot);
    if (!row)
        return;
    // Order matters here: progress left in place would make ShowStatusToolTip return early, and
    // the outcome must be stored before the tip and icon are derived from it.
    ClearProgress(row);
    row->setData(StatusColumn, RateRole, QVariant());
    const SyncJob job = Table.Slot(slot);
    List.SetCellText(row, StatusColumn, job.StatusText);
    // A stopped run says nothing about the job; the mark stays as it was.
    if (outcome.Kind != RunOutcomeKind::Stopped)
        ShowOutcome(row, outcome);
    ShowStatusToolTip(row, job.StatusText);
    SetRowIcon(row, job);
}
