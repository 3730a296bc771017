/*
 * Keeps one list row per job in use and tells which row belongs to which job by the host, remote
 * and local texts in its cells. RefreshJobList matches rows to table slots and records the result
 * in SlotRows; the Show methods then find their row through RowOfSlot, which checks that the texts
 * still agree. Item data holds the rest: the failure mark decides the icon, progress and the last
 * result decide the status tip. That data and the status text have to be written before SetRowIcon
 * and ShowStatusToolTip read them.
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

// Has to run before rows are inserted, because InsertRow aligns just the columns that exist by
// then.
void JobList::DefineColumns()
{
    List.DefineColumn(RemoteColumn, QStringLiteral("远程位置"), 200, Qt::AlignLeft);
    List.DefineColumn(LocalColumn, QStringLiteral("本地位置"), 163, Qt::AlignLeft);
    List.DefineColumn(ModeColumn, QStringLiteral("模式"), 60, Qt::AlignHCenter);
    List.DefineColumn(NextRunColumn, QStringLiteral("下次执行"), 80, Qt::AlignHCenter);
    List.DefineColumn(StatusColumn, QStringLiteral("任务情况"), 168, Qt::AlignHCenter);
    List.DefineColumn(HostColumn, QStringLiteral("主机"), 90, Qt::AlignHCenter);
    // Storage index and place on screen differ: HostColumn is index 5 but stands third.
    List.SetDisplayOrder({RemoteColumn, LocalColumn, HostColumn, ModeColumn, NextRunColumn, StatusColumn});
}

bool JobList::RowShowsJob(const QTreeWidgetItem* row, const SyncJob& job) const
{
    return row && row->text(HostColumn) == job.Host && row->text(RemoteColumn) == job.RemoteDir
        && row->text(LocalColumn) == job.LocalDir;
}

// Exact matches are claimed before edited jobs look for their old row; otherwise an edited job
// could take a row that another job still matches.
void JobList::RefreshJobList()
{
    const QList<QTreeWidgetItem*> noted = List.ChildRows(nullptr);
    // Two jobs may show the same three texts; claiming keeps them from sharing one row.
    QSet<QTreeWidgetItem*> claimed;
    std::array<SyncJob, JobTable::MaxJobs> jobs;
    std::array<QTreeWidgetItem*, JobTable::MaxJobs> rows {};
    for (int slot = 0; slot < JobTable::MaxJobs; ++slot) {
        jobs[slot] = Table.Slot(slot);
        if (!jobs[slot].IsInUse())
            continue;
        for (QTreeWidgetItem* row : noted) {
            if (!claimed.contains(row) && RowShowsJob(row, jobs[slot])) {
                rows[slot] = row;
                claimed.insert(row);
                break;
            }
        }
    }
    // A job edited in place keeps the row it had, so the list does not jump.
    for (int slot = 0; slot < JobTable::MaxJobs; ++slot) {
        if (!jobs[slot].IsInUse() || rows[slot])
            continue;
        QTreeWidgetItem* previous = SlotRows[slot];
        // The lookup in noted compares addresses only, so a remembered row that has left the list
        // is turned down without being read.
        if (previous && noted.contains(previous) && !claimed.contains(previous)) {
            // FillJobRow does not write the remote text, so it is done here. The failure mark and
            // result describe what the slot held before the edit and are cleared.
            previous->setText(RemoteColumn, jobs[slot].RemoteDir);
            previous->setData(RemoteColumn, FailedRole, false);
            previous->setData(StatusColumn, ResultRole, QVariant());
            rows[slot] = previous;
            claimed.insert(previous);
        }
    }
    // Rows of jobs that left the table (deleted here or by another program) go.
    for (QTreeWidgetItem* row : noted) {
        if (!claimed.contains(row))
            List.DeleteRow(row);
    }
    QList<RunRecord> runs;
    bool read = false;
    for (int slot = 0; slot < JobTable::MaxJobs; ++slot) {
        if (!jobs[slot].IsInUse()) {
            // Each slot is written in this loop, here or at its end, so SlotRows keeps no pointer
            // to a row deleted above.
            SlotRows[slot] = nullptr;
            continue;
        }
        // The history is read at most once per refresh, and only when some job needs a new row.
        // Without a history runs stays empty and new rows carry no result.
        if (!rows[slot] && !read && History) {
            runs = History->AllRuns();
            read = true;
        }
        if (rows[slot])
            FillJobRow(rows[slot], jobs[slot]);
        else
            rows[slot] = AddJobRow(jobs[slot], runs);
        SlotRows[slot] = rows[slot];
    }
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
    // Comes after ShowOutcome, since the tip and icon set here read the data it stores.
    FillJobRow(row, job);
    return row;
}

QString JobList::ResultToolTip(const RunOutcome& outcome)
{
    // The outcome text has to stay the first line: ShowStatusToolTip compares that line with the
    // status cell.
    QStringList lines {RunOutcomeText(outcome)};
    for (const FailedTransfer& failed : outcome.Failures)
        lines.append(failed.Path + QStringLiteral("  ") + failed.Reason);
    return lines.join(u'\n');
}

void JobList::ShowOutcome(QTreeWidgetItem* row, const RunOutcome& outcome)
{
    row->setData(RemoteColumn, FailedRole, !outcome.Succeeded());
    row->setData(StatusColumn, ResultRole, ResultToolTip(outcome));
}

void JobList::ShowStatusToolTip(QTreeWidgetItem* row)
{
    // While a file is under way the tip is its progress.
    if (row->data(StatusColumn, ProgressRole).isValid())
        return;
    const QString status = row->text(StatusColumn);
    const QString result = row->data(StatusColumn, ResultRole).toString();
    // The cell shows the first line of the last result; the tip shows all of it.
    const bool showsResult = !status.isEmpty() && result.section(u'\n', 0, 0) == status;
    row->setToolTip(StatusColumn, showsResult ? result : status);
}

void JobList::SetRowIcon(QTreeWidgetItem* row, const SyncJob& job)
{
    // The failure mark outranks the file or folder icon.
    if (row->data(RemoteColumn, FailedRole).toBool())
        row->setIcon(RemoteColumn, ShellIcons::IconForFailure());
    else if (job.IsFile)
        row->setIcon(RemoteColumn, ShellIcons::IconForName(job.RemoteDir));
    else
        row->setIcon(RemoteColumn, ShellIcons::IconForFolder());
}

void JobList::FillJobRow(QTreeWidgetItem* row, const SyncJob& job)
{
    List.SetCellText(row, HostColumn, job.Host);
    // Written before ShowStatusToolTip below, which reads this cell.
    List.SetCellText(row, StatusColumn, job.StatusText);
    List.SetCellText(row, LocalColumn, job.LocalDir);
    row->setToolTip(RemoteColumn, job.RemoteDir);
    row->setToolTip(LocalColumn, job.LocalDir);
    ShowStatusToolTip(row);
    List.SetCellText(row, ModeColumn, JobRowTexts::DirectionText(job));
    List.SetCellText(row, NextRunColumn, JobRowTexts::NextRunText(job, Table.Now()));
    SetRowIcon(row, job);
}

QTreeWidgetItem* JobList::RowOfSlot(int slot) const
{
    if (!JobTable::IsValidIndex(slot))
        return nullptr;
    QTreeWidgetItem* row = SlotRows[slot];
    // After a table change and before the next refresh, a slot may hold another job than its row
    // shows. Null then keeps a status or progress from landing in the wrong row.
    return RowShowsJob(row, Table.Slot(slot)) ? row : nullptr;
}

// SlotRows holds plain pointers that RowOfSlot reads through, so a row must be forgotten before it
// is freed.
void JobList::ForgetRow(const QTreeWidgetItem* row)
{
    for (QTreeWidgetItem*& known : SlotRows) {
        if (known == row)
            known = nullptr;
    }
}

int JobList::FindRowJob(const QTreeWidgetItem* row) const
{
    if (!row)
        return -1;
    // Filled with the same three fields that RowShowsJob compares.
    SyncJob shown;
    shown.RemoteDir = row->text(RemoteColumn);
    shown.LocalDir = row->text(LocalColumn);
    shown.Host = row->text(HostColumn);
    return Table.FindJob(shown);
}

void JobList::ClearProgress(QTreeWidgetItem* row)
{
    // An invalid value, not 0, ends the progress: 0 is a valid fraction and would still block
    // ShowStatusToolTip.
    row->setData(StatusColumn, ProgressRole, QVariant());
}

void JobList::ShowStatus(int slot)
{
    QTreeWidgetItem* row = RowOfSlot(slot);
    if (!row)
        return;
    // A new status names the next file or the end: the last file's progress is over.
    ClearProgress(row);
    List.SetCellText(row, StatusColumn, Table.Slot(slot).StatusText);
    ShowStatusToolTip(row);
}

QString JobList::ProgressText(const QString& status, qint64 done, qint64 total)
{
    const QLocale locale;
    // Without a known total there is no percentage, and this also avoids a division by zero.
    // Otherwise the percentage is rounded down: 2 of 3 bytes gives 66%.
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
    // 1500 of 6000 bytes gives 0.25, and done beyond total is held at 1. The -1 for an unknown
    // total is still a valid value, so the tip set below counts as progress.
    const double part = total > 0 ? double(qMin(done, total)) / double(total) : -1.0;
    row->setData(StatusColumn, ProgressRole, part);
    row->setToolTip(StatusColumn, ProgressText(row->text(StatusColumn), done, total));
}

QString JobList::RateText(qint64 bytesPerSecond)
{
    // One decimal instead of Qt's default two: 1536 bytes come out as 1.5 KiB in the C locale.
    return QLocale().formattedDataSize(bytesPerSecond, 1) + QStringLiteral("/s");
}

void JobList::ShowRate(int slot, qint64 bytesPerSecond)
{
    if (QTreeWidgetItem* row = RowOfSlot(slot))
        row->setData(StatusColumn, RateRole, bytesPerSecond);
}

void JobList::ShowRunFinished(int slot, const RunOutcome& outcome)
{
    QTreeWidgetItem* row = RowOfSlot(slot);
    if (!row)
        return;
    // Progress goes first, or ShowStatusToolTip below would return early and leave the last file's
    // progress in the tip.
    ClearProgress(row);
    row->setData(StatusColumn, RateRole, QVariant());
    const SyncJob job = Table.Slot(slot);
    List.SetCellText(row, StatusColumn, job.StatusText);
    // A stopped run says nothing about the job; the mark stays as it was.
    if (outcome.Kind != RunOutcomeKind::Stopped)
        ShowOutcome(row, outcome);
    ShowStatusToolTip(row);
    SetRowIcon(row, job);
}
