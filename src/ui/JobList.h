#pragma once

#include "core/RunHistory.h"
#include "jobs/JobTable.h"
#include "sync/RunOutcome.h"

#include <QIcon>

#include <array>

class ReportList;
class QTreeWidgetItem;

// The job list: one row per job of the table, with its locations, host,
// direction, the time left until its next run and its status text. Each row
// is the job of a slot in one generation of it; its texts are made from the
// table and never read back. The window changes jobs through the core.
class JobList {
public:
    enum Column {
        RemoteColumn = 0,
        LocalColumn = 1,
        ModeColumn = 2,
        NextRunColumn = 3,
        StatusColumn = 4,
        HostColumn = 5,
    };
    // Item data of the status cell while a file is under way: done / total, or -1 when unknown.
    static constexpr int ProgressRole = Qt::UserRole + 1;
    // Item data of column 0: set while the job's last run failed.
    static constexpr int FailedRole = Qt::UserRole + 2;
    // Item data of the status cell while a run moves files: its bytes a second.
    static constexpr int RateRole = Qt::UserRole + 3;
    // Item data of the status cell: the whole result of the job's last run.
    static constexpr int ResultRole = Qt::UserRole + 4;

    // history: where a new row finds how its job's last run ended; may be null.
    JobList(ReportList& list, const JobTable& table, const RunHistory* history = nullptr);

    void DefineColumns();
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
    int FindRowJob(const QTreeWidgetItem* row) const;
    // The row of a slot's job, null when the list has none yet.
    QTreeWidgetItem* RowOfSlot(int slot) const;
    // Forgets a row that leaves the list.
    void ForgetRow(const QTreeWidgetItem* row);

    static QString ProgressText(const QString& status, qint64 done, qint64 total);
    static QString RateText(qint64 bytesPerSecond);
    // The whole result of a run, every failed file with its reason.
    static QString ResultToolTip(const RunOutcome& outcome);

private:
    // What a row shows: the slot's job in the generation it was read in.
    struct ShownJob {
        QTreeWidgetItem* Row = nullptr;
        quint64 Generation = 0;
        SyncJob Job;
    };
    bool IsCurrent(int slot) const;
    QTreeWidgetItem* AddJobRow(const SyncJob& job, const QList<RunRecord>& runs);
    void ShowOutcome(QTreeWidgetItem* row, const RunOutcome& outcome);
    void ShowStatusToolTip(QTreeWidgetItem* row, const QString& status);
    void FillJobRow(QTreeWidgetItem* row, const SyncJob& job);
    void SetRowIcon(QTreeWidgetItem* row, const SyncJob& job);
    void ClearProgress(QTreeWidgetItem* row);

    ReportList& List;
    const JobTable& Table;
    const RunHistory* History;
    std::array<ShownJob, JobTable::MaxJobs> Shown {};
};
