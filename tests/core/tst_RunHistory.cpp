/*
 * Appends runs to a history file in a temporary folder and reads them back, through the same
 * RunHistory or a new one on the same job file path. The tests check the order and matching of
 * runs, the limit for each job, recovery after a torn line, the file's permissions and the refusal
 * to follow links. MakeRun gives each record a chosen start time, which later tells the runs
 * apart, and JobOf turns a record into the job used to look its runs up.
 */
#include "core/RunHistory.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

RunRecord MakeRun(const QString& remote, qint64 started, RunOutcomeKind kind = RunOutcomeKind::Synced)
{
    RunRecord run;
    run.Host = QStringLiteral("ftp.example");
    run.RemoteDir = remote;
    run.LocalDir = QStringLiteral("/srv/in");
    run.Started = started;
    run.Ended = started + 5;
    run.Bytes = 1'000;
    run.Outcome.Kind = kind;
    run.Outcome.SyncedCount = 2;
    return run;
}

SyncJob JobOf(const RunRecord& run)
{
    SyncJob job;
    job.Host = run.Host;
    job.RemoteDir = run.RemoteDir;
    job.LocalDir = run.LocalDir;
    return job;
}

} // namespace

class RunHistoryTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void runsComeBackNewestFirstWithTheirFailedFiles();
    void onlyTheLastHundredRunsOfEachJobAreKept();
    void aLineCutShortIsSkippedAndTheRunsBeforeItStay();
    void theHistoryMayBeWrittenByWhoeverMayWriteTheJobFile();
    void linksPlantedAtTheHistoryAreNeverWrittenThrough();

private:
    QString JobFilePath() const { return Folder->filePath(QStringLiteral("tarnwell.INI")); }

    // Replaced in init() before each test, which deletes the previous folder, so no history
    // carries over from one test to the next.
    std::unique_ptr<QTemporaryDir> Folder;
};

void RunHistoryTest::init()
{
    Folder = std::make_unique<QTemporaryDir>();
    QVERIFY(Folder->isValid());
}

void RunHistoryTest::runsComeBackNewestFirstWithTheirFailedFiles()
{
    RunHistory history(JobFilePath());
    // The job file's extension is replaced, not added to, even in capitals: tarnwell.INI gives
    // tarnwell.history.
    QCOMPARE(history.Path(), Folder->filePath(QStringLiteral("tarnwell.history")));
    RunRecord failed = MakeRun(QStringLiteral("/pub"), 200, RunOutcomeKind::NothingToDo);
    failed.Outcome.Failures = {{QStringLiteral("/pub/a b.txt"), QStringLiteral("550 不可用")}, {QStringLiteral("/pub/c"), QStringLiteral("x")}};
    QVERIFY(history.Append(MakeRun(QStringLiteral("/pub"), 100)));
    QVERIFY(history.Append(MakeRun(QStringLiteral("/other"), 150, RunOutcomeKind::NetworkError)));
    QVERIFY(history.Append(failed));

    // The same job by identity: locations without regard to case.
    SyncJob job = JobOf(failed);
    job.RemoteDir = QStringLiteral("/PUB");
    // A second RunHistory has to find the runs on disk, as it shares no object with the one that
    // appended them. Of the three runs, the one for /other is left out, leaving those started at
    // 200 and 100.
    const QList<RunRecord> runs = RunHistory(JobFilePath()).Runs(job);
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs[0].Started, 200);
    QCOMPARE(runs[0].Ended, 205);
    QCOMPARE(runs[0].Bytes, 1'000);
    QCOMPARE(runs[0].Outcome.Kind, RunOutcomeKind::NothingToDo);
    QCOMPARE(runs[0].Outcome.Failures.size(), 2);
    QCOMPARE(runs[0].Outcome.Failures[0].Path, QStringLiteral("/pub/a b.txt"));
    QCOMPARE(runs[0].Outcome.Failures[0].Reason, QStringLiteral("550 不可用"));
    QCOMPARE(runs[1].Started, 100);
    QCOMPARE(runs[1].Outcome.SyncedCount, 2);
    QCOMPARE(history.AllRuns().size(), 3);
}

void RunHistoryTest::onlyTheLastHundredRunsOfEachJobAreKept()
{
    RunHistory history(JobFilePath());
    QVERIFY(history.Append(MakeRun(QStringLiteral("/other"), 1)));
    // With a limit of 100 this appends 105 runs, started at 10 to 114. The five oldest, 10 to 14,
    // must go, so the newest left is 114 and the oldest 15.
    for (int run = 0; run < RunHistory::MaxRunsPerJob + 5; ++run)
        QVERIFY(history.Append(MakeRun(QStringLiteral("/pub"), 10 + run)));
    const QList<RunRecord> runs = history.Runs(JobOf(MakeRun(QStringLiteral("/pub"), 0)));
    QCOMPARE(runs.size(), RunHistory::MaxRunsPerJob);
    QCOMPARE(runs.first().Started, 10 + RunHistory::MaxRunsPerJob + 4);
    QCOMPARE(runs.last().Started, 15);
    // The file itself holds no more, and another job's run stays.
    QCOMPARE(history.AllRuns().size(), RunHistory::MaxRunsPerJob + 1);
    // AllRuns keeps the order of appending, oldest first, whereas Runs gives the newest first.
    QCOMPARE(history.AllRuns().first().RemoteDir, QStringLiteral("/other"));
}

void RunHistoryTest::aLineCutShortIsSkippedAndTheRunsBeforeItStay()
{
    RunHistory history(JobFilePath());
    QVERIFY(history.Append(MakeRun(QStringLiteral("/pub"), 100)));
    QVERIFY(history.Append(MakeRun(QStringLiteral("/pub"), 200)));
    // A crash in the middle of a third write.
    QFile file(history.Path());
    QVERIFY(file.open(QIODevice::Append));
    // The fragment ends without a newline, so the next Append must not let its own record run on
    // from it, or the run started at 400 would be lost too.
    file.write("{\"host\":\"ftp.example\",\"remote\":\"/pub\",\"local\":\"/srv/in\",\"started\":3");
    file.close();
    const SyncJob job = JobOf(MakeRun(QStringLiteral("/pub"), 0));
    QCOMPARE(history.Runs(job).size(), 2);
    QVERIFY(history.Append(MakeRun(QStringLiteral("/pub"), 400)));
    const QList<RunRecord> runs = history.Runs(job);
    QCOMPARE(runs.size(), 3);
    QCOMPARE(runs[0].Started, 400);
    QCOMPARE(runs[2].Started, 100);
}

void RunHistoryTest::theHistoryMayBeWrittenByWhoeverMayWriteTheJobFile()
{
    QVERIFY(TestFiles::Write(JobFilePath(), ""));
    QVERIFY(QFile::setPermissions(JobFilePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ReadGroup | QFileDevice::WriteGroup));
    // A umask of 022 takes group write away from a newly created file, turning 0660 into 0640. The
    // 0660 expected below therefore shows that the mode follows the job file despite the umask.
    // The mask belongs to the whole process and is put back before the result is checked, because
    // a failed QVERIFY returns at once.
    const mode_t mask = ::umask(022);
    RunHistory history(JobFilePath());
    const bool appended = history.Append(MakeRun(QStringLiteral("/pub"), 1));
    ::umask(mask);
    QVERIFY(appended);
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(history.Path()).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0660));
}

// The history of the machine's jobs lies in a folder its group's members can
// write, and the root service appends to it.
void RunHistoryTest::linksPlantedAtTheHistoryAreNeverWrittenThrough()
{
    const QString outside = Folder->filePath(QStringLiteral("outside"));
    QVERIFY(TestFiles::Write(outside, "kept\n"));
    RunHistory history(JobFilePath());
    QVERIFY(QFile::link(outside, history.Path()));
    // Append has to report failure here, and the link's target must keep its text.
    QVERIFY(!history.Append(MakeRun(QStringLiteral("/pub"), 1)));
    QCOMPARE(TestFiles::Read(outside), QByteArray("kept\n"));

    // The rewrite that drops old runs goes through a file beside the history.
    QVERIFY(QFile::remove(history.Path()));
    // Fills the job exactly to its limit, so that the next Append is the first that has to drop a
    // run.
    for (int run = 0; run < 100; ++run)
        QVERIFY(history.Append(MakeRun(QStringLiteral("/pub"), run)));
    QVERIFY(QFile::link(outside, history.Path() + QStringLiteral(".new")));
    // Unlike a link at the history itself, one at the .new path must not stop the append: it
    // succeeds, the target stays untouched and 100 of the 101 runs remain.
    QVERIFY(history.Append(MakeRun(QStringLiteral("/pub"), 100)));
    QCOMPARE(TestFiles::Read(outside), QByteArray("kept\n"));
    QCOMPARE(history.Runs(JobOf(MakeRun(QStringLiteral("/pub"), 0))).size(), 100);
}

QTEST_GUILESS_MAIN(RunHistoryTest)
#include "tst_RunHistory.moc"
