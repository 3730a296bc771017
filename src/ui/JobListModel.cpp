#include "ui/JobListModel.h"

#include "ui/ColumnHeaders.h"
#include "ui/JobRowTexts.h"
#include "ui/ReportList.h"
#include "ui/ShellIcons.h"

#include <QLocale>

#include <array>

namespace {

constexpr ColumnHeader Columns[JobListModel::ColumnCount] = {
    {u"远程位置", Qt::AlignLeft},
    {u"本地位置", Qt::AlignLeft},
    {u"模式", Qt::AlignHCenter},
    {u"下次执行", Qt::AlignHCenter},
    {u"任务情况", Qt::AlignHCenter},
    {u"主机", Qt::AlignHCenter},
};

} // namespace

JobListModel::JobListModel(const JobTable& table, const RunHistory* history, QObject* parent)
    : QAbstractTableModel(parent)
    , Table(table)
    , History(history)
{
}

void JobListModel::DefineColumns(ReportList& list)
{
    list.setModel(this);
    // Paths differ at their ends: the middle goes when a cell is too narrow.
    list.setTextElideMode(Qt::ElideMiddle);
    list.SetColumnWidths({200, 163, 60, 80, 168, 90});
    list.SetDisplayOrder({RemoteColumn, LocalColumn, HostColumn, ModeColumn, NextRunColumn, StatusColumn});
}

void JobListModel::RefreshJobList()
{
    std::array<SyncJob, JobTable::MaxJobs> jobs;
    std::array<quint64, JobTable::MaxJobs> generations {};
    for (int slot = 0; slot < JobTable::MaxJobs; ++slot) {
        generations[slot] = Table.Generation(slot);
        jobs[slot] = Table.Slot(slot);
    }
    ShownAt = Table.Now();
    const int count = int(Rows.size());
    std::vector<int> slotAt(size_t(count), -1);
    std::array<int, JobTable::MaxJobs> positionOf;
    positionOf.fill(-1);
    const auto claim = [&](int slot, int position) {
        positionOf[slot] = position;
        slotAt[size_t(position)] = slot;
    };
    // The same generation of a slot is the same job.
    for (int position = 0; position < count; ++position) {
        const Row& row = Rows[size_t(position)];
        if (JobTable::IsValidIndex(row.Slot) && jobs[row.Slot].IsInUse() && generations[row.Slot] == row.Generation
            && positionOf[row.Slot] < 0)
            claim(row.Slot, position);
    }
    // A job that moved to another slot (a reload, a delete above it) keeps its row and its last result.
    for (int slot = 0; slot < JobTable::MaxJobs; ++slot) {
        for (int position = 0; jobs[slot].IsInUse() && positionOf[slot] < 0 && position < count; ++position) {
            if (slotAt[size_t(position)] < 0 && JobTable::SameIdentity(Rows[size_t(position)].Job, jobs[slot]))
                claim(slot, position);
        }
    }
    // A job edited in place keeps the row it had, so the list does not jump; its last result is another job's.
    for (int slot = 0; slot < JobTable::MaxJobs; ++slot) {
        for (int position = 0; jobs[slot].IsInUse() && positionOf[slot] < 0 && position < count; ++position) {
            Row& row = Rows[size_t(position)];
            if (slotAt[size_t(position)] < 0 && row.Slot == slot) {
                row.Failed = false;
                row.Result.clear();
                claim(slot, position);
            }
        }
    }
    for (int position = 0; position < count; ++position) {
        const int slot = slotAt[size_t(position)];
        if (slot < 0)
            continue;
        Row& row = Rows[size_t(position)];
        row.Slot = slot;
        row.Generation = generations[slot];
        row.Job = jobs[slot];
    }
    // Rows of jobs that left the table (deleted here or by another program) go.
    for (int position = count - 1; position >= 0; --position) {
        if (slotAt[size_t(position)] >= 0)
            continue;
        beginRemoveRows({}, position, position);
        Rows.erase(Rows.begin() + position);
        endRemoveRows();
    }
    if (!Rows.empty())
        emit dataChanged(index(0, 0), index(int(Rows.size()) - 1, ColumnCount - 1));

    std::vector<Row> added;
    QList<RunRecord> runs;
    bool read = false;
    for (int slot = 0; slot < JobTable::MaxJobs; ++slot) {
        if (!jobs[slot].IsInUse() || positionOf[slot] >= 0)
            continue;
        if (!read && History) {
            runs = History->AllRuns();
            read = true;
        }
        Row row;
        row.Slot = slot;
        row.Generation = generations[slot];
        row.Job = jobs[slot];
        // A new row (after a start, or a job another program added) shows the job's last run.
        for (auto run = runs.crbegin(); run != runs.crend(); ++run) {
            if (run->Outcome.Kind != RunOutcomeKind::Stopped && RunHistory::IsOfJob(*run, row.Job)) {
                ShowOutcome(row, run->Outcome);
                break;
            }
        }
        added.push_back(std::move(row));
    }
    if (added.empty())
        return;
    const int first = int(Rows.size());
    beginInsertRows({}, first, first + int(added.size()) - 1);
    for (Row& row : added)
        Rows.push_back(std::move(row));
    endInsertRows();
}

QString JobListModel::ResultToolTip(const RunOutcome& outcome)
{
    QStringList lines {RunOutcomeText(outcome)};
    for (const FailedTransfer& failed : outcome.Failures)
        lines.append(failed.Path + QStringLiteral("  ") + failed.Reason);
    return lines.join(u'\n');
}

void JobListModel::ShowOutcome(Row& row, const RunOutcome& outcome)
{
    row.Failed = !outcome.Succeeded();
    row.Result = ResultToolTip(outcome);
}

int JobListModel::PositionOfSlot(int slot) const
{
    if (!JobTable::IsValidIndex(slot))
        return -1;
    const quint64 generation = Table.Generation(slot);
    for (size_t position = 0; position < Rows.size(); ++position) {
        if (Rows[position].Slot == slot)
            return Rows[position].Generation == generation ? int(position) : -1;
    }
    return -1;
}

QModelIndex JobListModel::RowOfSlot(int slot) const
{
    const int position = PositionOfSlot(slot);
    return position < 0 ? QModelIndex() : index(position, 0);
}

int JobListModel::FindRowJob(const QModelIndex& row) const
{
    if (!row.isValid() || row.model() != this || row.row() >= int(Rows.size()))
        return -1;
    const int slot = Rows[size_t(row.row())].Slot;
    return PositionOfSlot(slot) == row.row() ? slot : -1;
}

void JobListModel::RowChanged(int position)
{
    emit dataChanged(index(position, 0), index(position, ColumnCount - 1));
}

void JobListModel::ShowStatus(int slot)
{
    const int position = PositionOfSlot(slot);
    if (position < 0)
        return;
    Row& row = Rows[size_t(position)];
    // A new status names the next file or the end: the last file's progress is over.
    row.Progress.clear();
    row.Job.StatusText = Table.Slot(slot).StatusText;
    RowChanged(position);
}

QString JobListModel::ProgressText(const QString& status, qint64 done, qint64 total)
{
    const QLocale locale;
    if (total <= 0)
        return QStringLiteral("%1  %2").arg(status, locale.formattedDataSize(done));
    return QStringLiteral("%1  %2%  (%3 / %4)")
        .arg(status)
        .arg(done * 100 / total)
        .arg(locale.formattedDataSize(done), locale.formattedDataSize(total));
}

void JobListModel::ShowProgress(int slot, const QString& name, qint64 done, qint64 total)
{
    Q_UNUSED(name); // the status cell already names the file
    const int position = PositionOfSlot(slot);
    if (position < 0)
        return;
    Row& row = Rows[size_t(position)];
    row.Progress = total > 0 ? double(qMin(done, total)) / double(total) : -1.0;
    row.ProgressTip = ProgressText(row.Job.StatusText, done, total);
    RowChanged(position);
}

QString JobListModel::RateText(qint64 bytesPerSecond)
{
    return QLocale().formattedDataSize(bytesPerSecond, 1) + QStringLiteral("/s");
}

void JobListModel::ShowRate(int slot, qint64 bytesPerSecond)
{
    const int position = PositionOfSlot(slot);
    if (position < 0)
        return;
    Rows[size_t(position)].Rate = bytesPerSecond;
    RowChanged(position);
}

void JobListModel::ShowRunFinished(int slot, const RunOutcome& outcome)
{
    const int position = PositionOfSlot(slot);
    if (position < 0)
        return;
    Row& row = Rows[size_t(position)];
    row.Progress.clear();
    row.Rate.clear();
    row.Job.StatusText = Table.Slot(slot).StatusText;
    // A stopped run says nothing about the job; the mark stays as it was.
    if (outcome.Kind != RunOutcomeKind::Stopped)
        ShowOutcome(row, outcome);
    RowChanged(position);
}

int JobListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(Rows.size());
}

int JobListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString JobListModel::CellText(const Row& row, int column) const
{
    const SyncJob& job = row.Job;
    switch (column) {
    case RemoteColumn:
        return job.RemoteDir;
    case LocalColumn:
        return job.LocalDir;
    case ModeColumn:
        return JobRowTexts::DirectionText(job);
    case NextRunColumn:
        return JobRowTexts::NextRunText(job, ShownAt);
    case StatusColumn:
        return job.StatusText;
    case HostColumn:
        return job.Host;
    default:
        return {};
    }
}

QString JobListModel::StatusTip(const Row& row) const
{
    // While a file is under way the tip is its progress.
    if (row.Progress.isValid())
        return row.ProgressTip;
    const QString& status = row.Job.StatusText;
    // The cell shows the first line of the last result; the tip shows all of it.
    const bool showsResult = !status.isEmpty() && row.Result.section(u'\n', 0, 0) == status;
    return showsResult ? row.Result : status;
}

QVariant JobListModel::Icon(const Row& row) const
{
    if (row.Failed)
        return ShellIcons::IconForFailure();
    if (row.Job.IsFile)
        return ShellIcons::IconForName(row.Job.RemoteDir);
    return ShellIcons::IconForFolder();
}

QVariant JobListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(Rows.size()))
        return {};
    const Row& row = Rows[size_t(index.row())];
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return CellText(row, column);
    case Qt::ToolTipRole:
        if (column == RemoteColumn || column == LocalColumn)
            return CellText(row, column);
        return column == StatusColumn ? QVariant(StatusTip(row)) : QVariant();
    case Qt::DecorationRole:
        return column == RemoteColumn ? Icon(row) : QVariant();
    case Qt::TextAlignmentRole:
        return ColumnAlignment(Columns, column);
    case FailedRole:
        return column == RemoteColumn ? QVariant(row.Failed) : QVariant();
    case ProgressRole:
        return column == StatusColumn ? row.Progress : QVariant();
    case RateRole:
        return column == StatusColumn ? row.Rate : QVariant();
    case ResultRole:
        return column == StatusColumn && !row.Result.isEmpty() ? QVariant(row.Result) : QVariant();
    default:
        return {};
    }
}

QVariant JobListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    return ColumnHeaderData(Columns, section, orientation, role);
}
