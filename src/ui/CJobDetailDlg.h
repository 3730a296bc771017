#pragma once

#include "core/RunRecord.h"
#include "jobs/SyncJob.h"

#include <QDialog>
#include <QList>

class QTreeWidget;

// A job's detail: its locations and its runs, newest first, with the files
// that failed in the run selected. "编辑属性" closes it asking for the job dialog.
class CJobDetailDlg : public QDialog {
    Q_OBJECT

public:
    enum Result { Closed = QDialog::Rejected, EditRequested = QDialog::Accepted };
    enum RunColumn { StartedColumn, EndedColumn, ResultColumn, FilesColumn, BytesColumn };
    enum FailureColumn { PathColumn, ReasonColumn };

    CJobDetailDlg(const SyncJob& job, QList<RunRecord> runs, QWidget* parent = nullptr);

    QTreeWidget* RunList() const;
    QTreeWidget* FailureList() const;

    static QString Title();

private:
    void ShowFailuresOf(int run);

    QList<RunRecord> Runs;
    QTreeWidget* RunRows = nullptr;
    QTreeWidget* FailureRows = nullptr;
};
