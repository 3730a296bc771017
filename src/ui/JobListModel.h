#pragma once

#include "core/RunHistory.h"
#include "jobs/JobTable.h"
#include "sync/RunOutcome.h"

#include <QAbstractTableModel>

#include <vector>

class ReportList;

// The job list's rows over the job table: one row per job, with its
// locations, host, direction, the time left until its next run and its
// status text. A row is the job of one slot in one generation; its texts are
// made from the job and never read back. The window changes jobs through
// the core and then refreshes the rows.
class JobListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column {
        RemoteColumn = 0,
        LocalColumn = 1,
        ModeColumn = 2,
        NextRunColumn = 3,
        StatusColumn = 4,
        HostColumn = 5,
        ColumnCount = 6,
    };
    // Of the status cell while a file is under way: done / total, or -1 when unknown.
    static constexpr int ProgressRole = Qt::UserRole + 1;
    // Of column 0: set while the job's last run failed.
    static constexpr int FailedRole = Qt::UserRole + 2;
    // Of the status cell while a run moves files: its bytes a second.
    static constexpr int RateRole = Qt::UserRole + 3;
    // Of the status cell: the whole result of the job's last run.
    static constexpr int ResultRole = Qt::UserRole + 4;

    // history: where a new row finds how its job's last run ended; may be null.
    JobListModel(const JobTable& table, const RunHistory* history = nullptr, QObject* parent = nullptr);

    // Shows the rows in the list, with the columns' widths and order.
    void DefineColumns(ReportList& list);
    // Brings the rows in line with the table: rows for new jobs, rows of
    // changed jobs rewritten, rows of jobs no longer in the table removed.
    void RefreshJobList();
    // The job's status text into its row at once.
    void ShowStatus(int slot);
    void ShowProgress(int slot, const QString& name, qint64 done, qint64 total);
    void ShowRate(int slot, qint64 bytesPerSecond);
    void ShowRunFinished(int slot, const RunOutcome& outcome);

    // The slot of the job a row shows, -1 when none or when the slot has
    // since been given another job (or the same one stored anew).
    int FindRowJob(const QModelIndex& row) const;
    // The row of a slot's job, invalid when the list has none for it.
    QModelIndex RowOfSlot(int slot) const;

    static QString ProgressText(const QString& status, qint64 done, qint64 total);
    static QString RateText(qint64 bytesPerSecond);
    // The whole result of a run, every failed file with its reason.
    static QString ResultToolTip(const RunOutcome& outcome);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Row {
        int Slot = -1;
        quint64 Generation = 0;
        // The job as last read from its slot.
        SyncJob Job;
        bool Failed = false;
        QString Result;
        // Set while a file is under way, with the tip that says how far.
        QVariant Progress;
        QString ProgressTip;
        QVariant Rate;
    };

    int PositionOfSlot(int slot) const;
    void ShowOutcome(Row& row, const RunOutcome& outcome);
    void RowChanged(int position);
    QString CellText(const Row& row, int column) const;
    QString StatusTip(const Row& row) const;
    QVariant Icon(const Row& row) const;

    const JobTable& Table;
    const RunHistory* History;
    std::vector<Row> Rows;
    // When the rows were last brought in line: the time their next-run cells count from.
    qint64 ShownAt = 0;
};
