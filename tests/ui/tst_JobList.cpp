/*
 * Checks how JobListModel turns the slots of a JobTable into rows, and how ReportList lays out its
 * columns. Changes to the table reach the rows at RefreshJobList; between refreshes ShowStatus,
 * ShowProgress, ShowRate and ShowRunFinished update the row of one slot. A row stands for a slot
 * in a certain generation, so a slot that was emptied and filled again is not the row's job until
 * the next refresh. Tests hold rows as persistent indexes, which shows that a refresh keeps and
 * moves rows instead of resetting the model. The fixture is built anew by init before each test.
 */
#include "ui/JobListModel.h"
#include "ui/ReportList.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The tables' clock returns this fixed time, so countdown texts such as 10分0秒 come out exact
// however long a test takes.
constexpr qint64 Now = 1'700'000'000;

// Gives a job 600 seconds from its next run. Enabled and Action keep their defaults, which the
// cells show as 未启用 and 下载同步; tests that need an enabled or uploading job set these themselves.
SyncJob MakeJob(const QString& remote, const QString& local, const QString& host = QStringLiteral("ftp.example"))
{
    SyncJob job;
    job.Host = host;
    job.Port = 21;
    job.RemoteDir = remote;
    job.LocalDir = local;
    job.TmInterVal = 600;
    job.NextRun = Now + 600;
    return job;
}

QStringList RemoteCells(const JobListModel& jobs)
{
    QStringList cells;
    for (int row = 0; row < jobs.rowCount(); ++row)
        cells.append(jobs.index(row, JobListModel::RemoteColumn).data().toString());
    return cells;
}

// Accepts an index in any column of the row, since it steps to the wanted column itself. An
// invalid index gives an invalid QVariant.
QVariant Data(const QModelIndex& row, int column, int role = Qt::DisplayRole)
{
    return row.siblingAtColumn(column).data(role);
}

QString Cell(const QModelIndex& row, int column)
{
    return Data(row, column).toString();
}

} // namespace

class JobListTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void columnsAreDefinedAndShownInTheirOrder();
    void rowsFollowTheTable();
    void aJobEditedInPlaceKeepsItsRow();
    void rowCellsShowTheJob();
    void statusMessageRewritesOnlyTheStatusCell();
    void aRowIsItsSlotsJobInTheGenerationItShows();
    void aJobStoredAnewIsNotTheRowsJobUntilTheListIsRefreshed();
    void aReloadThatMovesJobsKeepsEachRowWithItsJob();
    void aFailedRunMarksTheRowUntilAGoodRun();
    void progressIsShownBesideTheStatusText();
    void newRowsShowTheLastRunOfTheHistory();
    void statusTipShowsTheWholeResult();
    void theRunsRateStaysFromFileToFileUntilTheRunEnds();

private:
    // Members are destroyed in reverse order, so the tester goes before the model it watches, and
    // the model before the table it was built on. Keep this order when adding fields.
    std::unique_ptr<JobTable> Table;
    std::unique_ptr<ReportList> List;
    std::unique_ptr<JobListModel> Jobs;
    std::unique_ptr<QAbstractItemModelTester> Tester;
};

void JobListTest::init()
{
    // The assignments below destroy the previous test's table before its model. The tester queries
    // the model whenever it signals, so it has to be gone before either is replaced.
    Tester.reset();
    // The clock is handed in as a function, and a test can replace it later with SetClock.
    Table = std::make_unique<JobTable>([] { return Now; });
    List = std::make_unique<ReportList>();
    Jobs = std::make_unique<JobListModel>(*Table);
    // Qt's own checks of the model's answers and signals, through every change.
    Tester = std::make_unique<QAbstractItemModelTester>(Jobs.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    Jobs->DefineColumns(*List);
}

// Separates the logical columns, which the model's column numbers refer to, from the positions at
// which the header shows them.
void JobListTest::columnsAreDefinedAndShownInTheirOrder()
{
    const QStringList headers {u"远程位置"_s, u"本地位置"_s, u"模式"_s, u"下次执行"_s, u"任务情况"_s, u"主机"_s};
    const QList<int> widths {200, 163, 60, 80, 168, 90};
    const QList<Qt::Alignment> alignments {Qt::AlignLeft, Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignHCenter,
        Qt::AlignHCenter, Qt::AlignHCenter};
    QCOMPARE(List->model()->columnCount(), 6);
    for (int column = 0; column < 6; ++column) {
        QCOMPARE(List->HeaderText(column), headers[column]);
        QCOMPARE(List->columnWidth(column), widths[column]);
        QCOMPARE(List->ColumnAlignment(column), alignments[column]);
    }
    // Indexed by position, with the logical column as value: position 2 holds 5, so the host
    // column, last in the model, is shown third.
    const QList<int> shown {0, 1, 5, 2, 3, 4};
    for (int position = 0; position < 6; ++position)
        QCOMPARE(List->header()->logicalIndex(position), shown[position]);
}

void JobListTest::rowsFollowTheTable()
{
    const int a = Table->StoreJob(MakeJob(QStringLiteral("/a"), QStringLiteral("/l/a/")));
    const int b = Table->StoreJob(MakeJob(QStringLiteral("/b"), QStringLiteral("/l/b/")));
    Jobs->RefreshJobList();
    QCOMPARE(RemoteCells(*Jobs), (QStringList {u"/a"_s, u"/b"_s}));
    // A model reset would invalidate this index. It stays equal to RowOfSlot(b) only if the
    // refresh announces the removal of /a properly, which moves it from row 1 to row 0.
    const QPersistentModelIndex rowB = Jobs->RowOfSlot(b);

    // Stored while /a still holds its slot, so /c takes a third one and the freed slot is left for
    // /d below.
    Table->StoreJob(MakeJob(QStringLiteral("/c"), QStringLiteral("/l/c/")));
    Table->DeleteJob(a);
    Jobs->RefreshJobList();
    QCOMPARE(RemoteCells(*Jobs), (QStringList {u"/b"_s, u"/c"_s}));
    QCOMPARE(Jobs->RowOfSlot(b), QModelIndex(rowB));
    QVERIFY(!Jobs->RowOfSlot(a).isValid());

    // A new job in a freed slot gets a row of its own, at the end.
    Table->StoreJob(MakeJob(QStringLiteral("/d"), QStringLiteral("/l/d/")));
    Jobs->RefreshJobList();
    QCOMPARE(RemoteCells(*Jobs), (QStringList {u"/b"_s, u"/c"_s, u"/d"_s}));
}

// An edit is a delete followed by a store into the same slot. Both happen before the refresh, so
// the model meets only the end result and must update the row instead of removing it and adding
// another.
void JobListTest::aJobEditedInPlaceKeepsItsRow()
{
    const int slot = Table->StoreJob(MakeJob(QStringLiteral("/a"), QStringLiteral("/l/a/")));
    Table->StoreJob(MakeJob(QStringLiteral("/b"), QStringLiteral("/l/b/")));
    Jobs->RefreshJobList();
    const QPersistentModelIndex row = Jobs->RowOfSlot(slot);

    SyncJob edited = Table->Slot(slot);
    edited.LocalDir = QStringLiteral("/elsewhere/a/");
    // Deleting first frees the slot for the edited job; stored while the old one was still there,
    // it would land in another slot and the comparison below would fail.
    Table->DeleteJob(slot);
    QCOMPARE(Table->StoreJob(edited), slot);
    Jobs->RefreshJobList();
    QCOMPARE(Jobs->rowCount(), 2);
    QCOMPARE(Jobs->RowOfSlot(slot), QModelIndex(row));
    QCOMPARE(Cell(row, JobListModel::LocalColumn), QStringLiteral("/elsewhere/a/"));
    QCOMPARE(Jobs->FindRowJob(row), slot);
}

void JobListTest::rowCellsShowTheJob()
{
    SyncJob upload = MakeJob(QStringLiteral("/pub/f.zip"), QStringLiteral("/l/f.zip"), QStringLiteral("host1"));
    upload.Action = true;
    upload.IsFile = true;
    upload.Enabled = true;
    // 61 seconds ahead, which the next-run cell splits into 1分1秒.
    upload.NextRun = Now + 61;
    upload.StatusText = QStringLiteral("无差异文件需要同步。");
    const int slot = Table->StoreJob(upload);
    const int suspended = Table->StoreJob(MakeJob(QStringLiteral("/s"), QStringLiteral("/l/s/")));
    Jobs->RefreshJobList();
    const QPersistentModelIndex row = Jobs->RowOfSlot(slot);
    QCOMPARE(Cell(row, JobListModel::HostColumn), QStringLiteral("host1"));
    QCOMPARE(Cell(row, JobListModel::LocalColumn), QStringLiteral("/l/f.zip"));
    QCOMPARE(Cell(row, JobListModel::ModeColumn), QStringLiteral("上传同步"));
    QCOMPARE(Cell(row, JobListModel::NextRunColumn), QStringLiteral("1分1秒"));
    QCOMPARE(Cell(row, JobListModel::StatusColumn), QStringLiteral("无差异文件需要同步。"));
    QCOMPARE(Cell(Jobs->RowOfSlot(suspended), JobListModel::NextRunColumn), QStringLiteral("未启用"));
    QCOMPARE(Cell(Jobs->RowOfSlot(suspended), JobListModel::ModeColumn), QStringLiteral("下载同步"));

    // Enabling the job replaces 未启用 with its countdown: 600 seconds ahead reads 10分0秒.
    Table->ToggleJob(suspended);
    Table->TakeIfDue(slot); // not due yet: nothing changes
    Jobs->RefreshJobList();
    QCOMPARE(Cell(Jobs->RowOfSlot(suspended), JobListModel::NextRunColumn), QStringLiteral("10分0秒"));
    Table->MakeJobDue(suspended);
    Jobs->RefreshJobList();
    QCOMPARE(Cell(Jobs->RowOfSlot(suspended), JobListModel::NextRunColumn), QStringLiteral("就绪..."));
    Table->SetClock([] { return Now + 1; });
    // Taking a due job marks it as running in the table; the cell goes from 就绪... to 正在同步 at the
    // refresh that follows.
    QVERIFY(Table->TakeIfDue(suspended));
    Jobs->RefreshJobList();
    QCOMPARE(Cell(Jobs->RowOfSlot(suspended), JobListModel::NextRunColumn), QStringLiteral("正在同步"));
}

void JobListTest::statusMessageRewritesOnlyTheStatusCell()
{
    SyncJob job = MakeJob(QStringLiteral("/a"), QStringLiteral("/l/a/"));
    job.Enabled = true;
    const int slot = Table->StoreJob(job);
    Jobs->RefreshJobList();
    const QPersistentModelIndex row = Jobs->RowOfSlot(slot);
    // Kept from before the toggle, to show below that ShowStatus leaves this cell as it was even
    // though the table has moved on.
    const QString nextRun = Cell(row, JobListModel::NextRunColumn);
    Table->ToggleJob(slot); // the next-run cell follows only at the next refresh
    // The text is stored under the slot's current generation, and ShowStatus then brings it from
    // the table into the row. Storing alone does not repaint the cell, so the two calls go
    // together in this order.
    QVERIFY(Table->StoreStatusText(slot, Table->Generation(slot), QStringLiteral("Connect To Server")));
    Jobs->ShowStatus(slot);
    QCOMPARE(Cell(row, JobListModel::StatusColumn), QStringLiteral("Connect To Server"));
    QCOMPARE(Cell(row, JobListModel::NextRunColumn), nextRun);
    // A status for a slot whose row shows another job goes nowhere.
    Jobs->ShowStatus(slot + 1);
    QCOMPARE(Jobs->rowCount(), 1);
}

void JobListTest::aRowIsItsSlotsJobInTheGenerationItShows()
{
    const int a = Table->StoreJob(MakeJob(QStringLiteral("/a"), QStringLiteral("/l/a/")));
    const int b = Table->StoreJob(MakeJob(QStringLiteral("/b"), QStringLiteral("/l/b/")));
    Jobs->RefreshJobList();
    const QPersistentModelIndex rowA = Jobs->RowOfSlot(a);
    QCOMPARE(Jobs->FindRowJob(rowA), a);
    QCOMPARE(Jobs->FindRowJob(Jobs->RowOfSlot(b)), b);
    // An index in any column identifies the job, not just one in the first column.
    QCOMPARE(Jobs->FindRowJob(Jobs->index(1, JobListModel::StatusColumn)), b);

    // Another job in slot a: until the rows are brought in line, rowA is nobody's.
    Table->DeleteJob(a);
    QCOMPARE(Table->StoreJob(MakeJob(QStringLiteral("/c"), QStringLiteral("/l/c/"), QStringLiteral("other.example"))), a);
    // The slot is occupied, but by a later generation than the row shows, so the answer is -1 and
    // not a. The cells still show /a, as they do not read through to the table.
    QCOMPARE(Jobs->FindRowJob(rowA), -1);
    QCOMPARE(Cell(rowA, JobListModel::RemoteColumn), u"/a"_s);
    Jobs->RefreshJobList();
    // The refresh hands the existing row to the slot's new job, so the persistent index stays
    // valid and now names /c.
    QCOMPARE(Jobs->FindRowJob(rowA), a);
    QCOMPARE(Cell(rowA, JobListModel::RemoteColumn), u"/c"_s);
    QCOMPARE(Cell(rowA, JobListModel::HostColumn), u"other.example"_s);
    QCOMPARE(Jobs->FindRowJob(QModelIndex()), -1);
}

void JobListTest::aJobStoredAnewIsNotTheRowsJobUntilTheListIsRefreshed()
{
    const int slot = Table->StoreJob(MakeJob(QStringLiteral("/a"), QStringLiteral("/l/a/")));
    Jobs->RefreshJobList();
    const QPersistentModelIndex row = Jobs->RowOfSlot(slot);
    // The same job stored again is a new generation of the slot: a command
    // taken from the old row must not reach it, nor a late status.
    const SyncJob same = Table->Slot(slot);
    Table->DeleteJob(slot);
    // Same slot and same contents: only the generation tells the two apart, so comparing the job's
    // fields would not be enough.
    QCOMPARE(Table->StoreJob(same), slot);
    QCOMPARE(Jobs->FindRowJob(row), -1);
    // The lookup is refused in this direction too: RowOfSlot gives no row while the row's
    // generation lags behind the slot's.
    QVERIFY(!Jobs->RowOfSlot(slot).isValid());
    Jobs->RefreshJobList();
    QCOMPARE(Jobs->rowCount(), 1);
    QCOMPARE(Jobs->RowOfSlot(slot), QModelIndex(row));
    QCOMPARE(Jobs->FindRowJob(row), slot);
}

void JobListTest::aReloadThatMovesJobsKeepsEachRowWithItsJob()
{
    Table->StoreJob(MakeJob(QStringLiteral("/a"), QStringLiteral("/l/a/")));
    const int b = Table->StoreJob(MakeJob(QStringLiteral("/b"), QStringLiteral("/l/b/")));
    Jobs->RefreshJobList();
    const QPersistentModelIndex rowB = Jobs->RowOfSlot(b);
    // The failure mark is held by the row and is not part of the job copied below, so finding it
    // again at the end proves that the row itself was carried over.
    RunOutcome failed;
    failed.Kind = RunOutcomeKind::LoginFailed;
    Jobs->ShowRunFinished(b, failed);

    // Another program deleted /a: its save moved /b down into slot 0.
    JobTable loaded([] { return Now; });
    // The loaded table is empty, so /b lands in slot 0, though it sits in slot 1 of the current
    // table.
    loaded.PlaceInFreeSlot(Table->Slot(b));
    Table->TakeInLoaded(loaded);
    Jobs->RefreshJobList();
    QCOMPARE(RemoteCells(*Jobs), QStringList {u"/b"_s});
    // Here the row is matched by its job and not by its slot number. Matching by slot would have
    // given /b the row of /a and dropped the failure mark with the old row.
    QCOMPARE(Jobs->RowOfSlot(0), QModelIndex(rowB));
    QCOMPARE(Jobs->FindRowJob(rowB), 0);
    QVERIFY(rowB.data(JobListModel::FailedRole).toBool());
}

void JobListTest::aFailedRunMarksTheRowUntilAGoodRun()
{
    const int slot = Table->StoreJob(MakeJob(QStringLiteral("/a"), QStringLiteral("/l/a/")));
    Jobs->RefreshJobList();
    const QPersistentModelIndex row = Jobs->RowOfSlot(slot);

    RunOutcome failed;
    // A run of kind Synced still counts as failed when its Failures list is not empty, even with
    // two files synced.
    failed.Kind = RunOutcomeKind::Synced;
    failed.SyncedCount = 2;
    failed.Failures.append({QStringLiteral("/a/x"), QStringLiteral("426")});
    Table->StoreStatusText(slot, Table->Generation(slot), QStringLiteral("本次同步了(2)个文件"));
    Jobs->ShowRunFinished(slot, failed);
    QVERIFY(row.data(JobListModel::FailedRole).toBool());
    QCOMPARE(Cell(row, JobListModel::StatusColumn), QStringLiteral("本次同步了(2)个文件"));
    // A refresh rebuilds cells from the table, which knows nothing of the mark, so the model has
    // to keep it across the refresh.
    Jobs->RefreshJobList();
    QVERIFY(row.data(JobListModel::FailedRole).toBool());

    RunOutcome stopped;
    stopped.Kind = RunOutcomeKind::Stopped;
    // A stopped run neither sets nor clears the mark: the row stays failed from the run before.
    Jobs->ShowRunFinished(slot, stopped);
    QVERIFY(row.data(JobListModel::FailedRole).toBool());

    RunOutcome good;
    // Having nothing to do counts as a good run, and clears the mark just as a clean sync would.
    good.Kind = RunOutcomeKind::NothingToDo;
    Jobs->ShowRunFinished(slot, good);
    QVERIFY(!row.data(JobListModel::FailedRole).toBool());
}

void JobListTest::progressIsShownBesideTheStatusText()
{
    const int slot = Table->StoreJob(MakeJob(QStringLiteral("/a"), QStringLiteral("/l/a/")));
    Jobs->RefreshJobList();
    const QPersistentModelIndex row = Jobs->RowOfSlot(slot);
    Table->StoreStatusText(slot, Table->Generation(slot), QStringLiteral("big.bin"));
    Jobs->ShowStatus(slot);
    // 250 of 1000 bytes gives a fraction of 0.25, and 25% in the tool tip.
    Jobs->ShowProgress(slot, QStringLiteral("big.bin"), 250, 1000);
    QCOMPARE(Data(row, JobListModel::StatusColumn, JobListModel::ProgressRole).toDouble(), 0.25);
    QVERIFY(Data(row, JobListModel::StatusColumn, Qt::ToolTipRole).toString().contains(QStringLiteral("25%")));
    // The status text itself stays as the run stored it.
    QCOMPARE(Cell(row, JobListModel::StatusColumn), QStringLiteral("big.bin"));
    // A total of -1 means the size is unknown. The role then holds -1.0, which differs from the
    // invalid value it has when there is no progress to show; code that reads it must tell the two
    // apart.
    Jobs->ShowProgress(slot, QStringLiteral("big.bin"), 300, -1);
    QCOMPARE(Data(row, JobListModel::StatusColumn, JobListModel::ProgressRole).toDouble(), -1.0);
    Table->StoreStatusText(slot, Table->Generation(slot), QStringLiteral("next.bin"));
    // The next file's status text ends the progress of the file before, so a stale bar does not
    // stay beside the new name.
    Jobs->ShowStatus(slot);
    QVERIFY(!Data(row, JobListModel::StatusColumn, JobListModel::ProgressRole).isValid());
}

void JobListTest::newRowsShowTheLastRunOfTheHistory()
{
    QTemporaryDir folder;
    RunHistory history(folder.filePath(QStringLiteral("tarnwell.INI")));
    // Host and folders equal those of the jobs stored below, so that the history can be matched to
    // them. With failure set, the run gets one failed path under its remote folder.
    const auto record = [](const QString& remote, RunOutcomeKind kind, bool failure) {
        RunRecord run;
        run.Host = QStringLiteral("ftp.example");
        run.RemoteDir = remote;
        run.LocalDir = QStringLiteral("/in");
        run.Outcome.Kind = kind;
        if (failure)
            run.Outcome.Failures = {{remote + QStringLiteral("/a"), QStringLiteral("550")}};
        return run;
    };
    QVERIFY(history.Append(record(QStringLiteral("/good"), RunOutcomeKind::NetworkError, false)));
    // The later run outweighs the network error recorded before it, so /good starts unmarked.
    QVERIFY(history.Append(record(QStringLiteral("/good"), RunOutcomeKind::Synced, false)));
    QVERIFY(history.Append(record(QStringLiteral("/bad"), RunOutcomeKind::Synced, true)));
    // A stopped run says nothing about the job: the run before it counts.
    QVERIFY(history.Append(record(QStringLiteral("/bad"), RunOutcomeKind::Stopped, false)));
    Table->StoreJob(MakeJob(QStringLiteral("/good"), QStringLiteral("/in")));
    Table->StoreJob(MakeJob(QStringLiteral("/bad"), QStringLiteral("/in")));
    // A second model on the same table stands for the program after a restart: no ShowRunFinished
    // is ever called on it, so whatever it knows of past runs comes from the history.
    JobListModel restarted(*Table, &history);
    restarted.RefreshJobList();
    // The table was empty, so /good is in slot 0 and /bad in slot 1. The mark is read in the
    // remote column, as it belongs to the whole row and not to the status cell.
    QCOMPARE(Data(restarted.RowOfSlot(0), JobListModel::RemoteColumn, JobListModel::FailedRole).toBool(), false);
    const QPersistentModelIndex bad = restarted.RowOfSlot(1);
    QCOMPARE(Data(bad, JobListModel::RemoteColumn, JobListModel::FailedRole).toBool(), true);
    QVERIFY(Data(bad, JobListModel::StatusColumn, JobListModel::ResultRole).toString().contains(u"/bad/a  550"_s));
}

void JobListTest::statusTipShowsTheWholeResult()
{
    Table->StoreJob(MakeJob(QStringLiteral("/pub"), QStringLiteral("/in")));
    Jobs->RefreshJobList();
    RunOutcome outcome;
    outcome.Kind = RunOutcomeKind::Synced;
    outcome.SyncedCount = 1;
    outcome.Failures = {{u"/pub/a"_s, u"550 一"_s}, {u"/pub/b"_s, u"550 二"_s}};
    // The outcome's text is stored as the status first; the tip below is that text followed by one
    // line for each failure, the path and the message two spaces apart.
    Table->StoreStatusText(0, Table->Generation(0), RunOutcomeText(outcome));
    Jobs->ShowRunFinished(0, outcome);
    const QPersistentModelIndex row = Jobs->RowOfSlot(0);
    QCOMPARE(Data(row, JobListModel::StatusColumn, Qt::ToolTipRole).toString(), RunOutcomeText(outcome) + u"\n/pub/a  550 一\n/pub/b  550 二"_s);
    // The next run's status texts are their own tip; the paths are whole in theirs.
    Table->StoreStatusText(0, Table->Generation(0), u"正在下载 /pub/c"_s);
    // A new status replaces the finished run's result in the tip, so old failures are not shown
    // against the run now under way.
    Jobs->ShowStatus(0);
    QCOMPARE(Data(row, JobListModel::StatusColumn, Qt::ToolTipRole).toString(), u"正在下载 /pub/c"_s);
    QCOMPARE(Data(row, JobListModel::RemoteColumn, Qt::ToolTipRole).toString(), u"/pub"_s);
    // Long texts lose their middle in the cells, which keeps the start of a path and its file name
    // visible; the tips above give the whole.
    QCOMPARE(List->textElideMode(), Qt::ElideMiddle);
}

void JobListTest::theRunsRateStaysFromFileToFileUntilTheRunEnds()
{
    const int slot = Table->StoreJob(MakeJob(QStringLiteral("/a"), QStringLiteral("/l/a/")));
    Jobs->RefreshJobList();
    const QPersistentModelIndex row = Jobs->RowOfSlot(slot);
    Jobs->ShowRate(slot, 524'288);
    QCOMPARE(Data(row, JobListModel::StatusColumn, JobListModel::RateRole).toLongLong(), 524'288);
    // Both sides format with the default locale, so the comparison holds on machines with other
    // number formats. 524288 bytes are 512 KiB, shown with one decimal.
    QCOMPARE(JobListModel::RateText(524'288), QLocale().formattedDataSize(524'288, 1) + QStringLiteral("/s"));
    Table->StoreStatusText(slot, Table->Generation(slot), QStringLiteral("next.bin"));
    // Unlike progress, which a new status clears, the rate belongs to the run and lasts until
    // ShowRunFinished makes the role invalid.
    Jobs->ShowStatus(slot);
    QCOMPARE(Data(row, JobListModel::StatusColumn, JobListModel::RateRole).toLongLong(), 524'288);
    RunOutcome done;
    done.Kind = RunOutcomeKind::Synced;
    Jobs->ShowRunFinished(slot, done);
    QVERIFY(!Data(row, JobListModel::StatusColumn, JobListModel::RateRole).isValid());
}

QTEST_MAIN(JobListTest)
#include "tst_JobList.moc"
