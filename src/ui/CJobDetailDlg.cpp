/*
 * Shows one job's settings above two lists: its runs, and the failed files of the selected run.
 * The constructor fills the run list once from Runs and gives each row its index there; a change
 * of the current row sends that index to ShowFailuresOf, which refills the second list. Runs is
 * the dialog's own list and is not changed after construction, so the indexes stay right while it
 * is open. The result tells the caller whether to go on to editing.
 */
#include "ui/CJobDetailDlg.h"

#include "ui/DialogUnits.h"
#include "ui/FormatSize.h"
#include "ui/JobRowTexts.h"
#include "ui/ProgramIcon.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Item data of a run row: the run's place in the list, apart from what the row shows.
constexpr int RunIndexRole = Qt::UserRole + 1;

// Seconds since 1970 in UTC, shown in the computer's local time.
QString TimeText(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QTreeWidget* MakeList(const QString& name, const QStringList& headers, QWidget* parent)
{
    auto* list = new QTreeWidget(parent);
    list->setAccessibleName(name);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    // Long paths lose their middle, so that both the beginning and the file name stay readable.
    list->setTextElideMode(Qt::ElideMiddle);
    list->setHeaderLabels(headers);
    return list;
}

QLabel* Field(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setWordWrap(true);
    return label;
}

} // namespace

CJobDetailDlg::CJobDetailDlg(const SyncJob& job, QList<RunRecord> runs, QWidget* parent)
    : QDialog(parent)
    , Runs(std::move(runs))
{
    setWindowTitle(Title());
    setWindowIcon(ProgramIcon());
    setAccessibleName(Title());
    const DialogUnits units(font());

    auto* form = new QFormLayout;
    // The caption without its colon is the accessible name; the buddy ties the visible label to
    // the value.
    const auto addField = [&](const QString& caption, const QString& value) {
        QLabel* field = Field(value, this);
        field->setAccessibleName(caption);
        auto* label = new QLabel(caption + u'：', this);
        label->setBuddy(field);
        form->addRow(label, field);
    };
    addField(QStringLiteral("远程位置"), job.RemoteDir);
    addField(QStringLiteral("本地位置"), job.LocalDir);
    addField(QStringLiteral("主机"), job.Host);
    addField(QStringLiteral("模式"), JobRowTexts::DirectionText(job));

    RunRows = MakeList(QStringLiteral("运行记录"),
        {QStringLiteral("开始"), QStringLiteral("结束"), QStringLiteral("结果"), QStringLiteral("文件"), QStringLiteral("字节")}, this);
    // The order of Runs is kept as given, so the caller must pass the newest run first for the
    // caption to be true.
    for (int index = 0; index < Runs.size(); ++index) {
        const RunRecord& run = Runs[index];
        auto* row = new QTreeWidgetItem(RunRows);
        const QString result = RunOutcomeText(run.Outcome);
        row->setText(StartedColumn, TimeText(run.Started));
        row->setText(EndedColumn, TimeText(run.Ended));
        row->setText(ResultColumn, result);
        row->setToolTip(ResultColumn, result);
        row->setText(FilesColumn, QString::number(run.Outcome.SyncedCount));
        row->setText(BytesColumn, FormatSize(quint64(run.Bytes)));
        row->setTextAlignment(FilesColumn, Qt::AlignRight | Qt::AlignVCenter);
        row->setTextAlignment(BytesColumn, Qt::AlignRight | Qt::AlignVCenter);
        // The index, not the time, finds the run again, as two runs could start in the same
        // second.
        row->setData(StartedColumn, RunIndexRole, index);
    }
    // The format gives 19 characters for the epoch as for today, so the epoch serves as the sample
    // to measure; two spaces and 4 units are the margin.
    const int timeWidth = RunRows->fontMetrics().horizontalAdvance(TimeText(0) + QStringLiteral("  ")) + units.X(4);
    RunRows->setColumnWidth(StartedColumn, timeWidth);
    RunRows->setColumnWidth(EndedColumn, timeWidth);
    RunRows->setColumnWidth(ResultColumn, units.X(150));
    RunRows->setColumnWidth(FilesColumn, units.X(28));

    FailureRows = MakeList(QStringLiteral("失败的文件"), {QStringLiteral("文件"), QStringLiteral("原因")}, this);
    FailureRows->setColumnWidth(PathColumn, units.X(220));
    auto* failuresCaption = new QLabel(QStringLiteral("所选运行中失败的文件："), this);
    failuresCaption->setBuddy(FailureRows);
    auto* runsCaption = new QLabel(Runs.isEmpty() ? QStringLiteral("运行记录：（尚未运行）") : QStringLiteral("运行记录（最新的在前）："), this);
    runsCaption->setBuddy(RunRows);
    // No current row gives -1, which leaves the failure list empty. Connected before the first row
    // is selected below, so that selection fills the list too.
    connect(RunRows, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* row) {
        ShowFailuresOf(row ? row->data(StartedColumn, RunIndexRole).toInt() : -1);
    });

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* edit = buttons->addButton(QStringLiteral("编辑属性"), QDialogButtonBox::ActionRole);
    QPushButton* close = buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
    edit->setAccessibleName(edit->text());
    close->setAccessibleName(close->text());
    close->setDefault(true);
    // EditRequested is Accepted and Closed is Rejected, so Escape and the close button give the
    // caller the same answer.
    connect(edit, &QPushButton::clicked, this, [this] { done(EditRequested); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(runsCaption);
    layout->addWidget(RunRows, 3);
    layout->addWidget(failuresCaption);
    layout->addWidget(FailureRows, 2);
    layout->addWidget(buttons);
    resize(units.Size(420, 300));
    setMinimumSize(units.Size(300, 200));
    // The first run is selected at once; a job without runs leaves both lists empty.
    if (RunRows->topLevelItemCount() > 0)
        RunRows->setCurrentItem(RunRows->topLevelItem(0));
    RunRows->setFocus();
}

QString CJobDetailDlg::Title()
{
    return QStringLiteral("运行记录 - Tarnwell");
}

QTreeWidget* CJobDetailDlg::RunList() const
{
    return RunRows;
}

QTreeWidget* CJobDetailDlg::FailureList() const
{
    return FailureRows;
}

void CJobDetailDlg::ShowFailuresOf(int run)
{
    // Cleared before the range check, so an index of -1 or past the end removes the failures of
    // the run shown before.
    FailureRows->clear();
    if (run < 0 || run >= Runs.size())
        return;
    for (const FailedTransfer& failed : Runs[run].Outcome.Failures) {
        auto* row = new QTreeWidgetItem(FailureRows, {failed.Path, failed.Reason});
        row->setToolTip(PathColumn, failed.Path);
        row->setToolTip(ReasonColumn, failed.Reason);
    }
}
