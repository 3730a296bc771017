/*
 * Feeds a RunHistoryWriter a scripted list of progress reports and checks the byte total of the
 * run it records. Each data row is one course of transfers with the total expected from it. The
 * test plays the part of whatever runs the job: it announces the start, passes the reports on in
 * order, announces the end, then reads the run back from the history.
 */
#include "core/RunHistoryWriter.h"
#include "jobs/JobTable.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

struct Progress {
    QString Name;
    qint64 Done = 0;
    qint64 Total = 0;
};

} // namespace

class RunHistoryWriterTest : public QObject {
    Q_OBJECT

private slots:
    void eachFileCountsOnceAsFarAsItGot_data();
    void eachFileCountsOnceAsFarAsItGot();
};

void RunHistoryWriterTest::eachFileCountsOnceAsFarAsItGot_data()
{
    QTest::addColumn<QList<Progress>>("reports");
    QTest::addColumn<qint64>("bytes");
    const QString a = QStringLiteral("/in/a.txt");
    const QString b = QStringLiteral("/in/b.txt");
    // Done is a running figure for its file, so a counts 100 and not 40 + 100; with the 7 of b
    // that makes 107.
    QTest::newRow("files that arrived") << QList<Progress> {{a, 40, 100}, {a, 100, 100}, {b, 7, 7}} << qint64(107);
    QTest::newRow("files moving side by side")
        << QList<Progress> {{a, 40, 100}, {b, 3, 7}, {a, 100, 100}, {b, 7, 7}} << qint64(107);
    QTest::newRow("a retry resumed where it was cut") << QList<Progress> {{a, 40, 100}, {a, 70, 100}, {a, 100, 100}}
                                                      << qint64(100);
    QTest::newRow("a retry started again") << QList<Progress> {{a, 60, 100}, {a, 20, 100}, {a, 100, 100}}
                                           << qint64(100);
    QTest::newRow("a file that failed part way") << QList<Progress> {{a, 30, 100}, {a, 50, 100}, {b, 7, 7}}
                                                 << qint64(57);
    // The furthest point reached counts, not the last report: 60 and then 20 gives 60.
    QTest::newRow("a retry that failed short of the first try") << QList<Progress> {{a, 60, 100}, {a, 20, 100}}
                                                                << qint64(60);
}

void RunHistoryWriterTest::eachFileCountsOnceAsFarAsItGot()
{
    QFETCH(QList<Progress>, reports);
    QFETCH(qint64, bytes);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    RunHistory history(folder.filePath(QStringLiteral("tarnwell.INI")));
    JobTable table;
    SyncJob job;
    job.Host = QStringLiteral("ftp.example");
    job.RemoteDir = QStringLiteral("/in");
    job.LocalDir = folder.path();
    // The writer is told only a slot number, so the job must be in the table before the run
    // starts.
    const int slot = table.StoreJob(job);
    QVERIFY(slot >= 0);

    RunHistoryWriter writer(history, table, nullptr);
    writer.RunStarted(slot);
    for (const Progress& report : std::as_const(reports))
        writer.TransferProgress(slot, report.Name, report.Done, report.Total);
    writer.RunFinished(slot, RunOutcome {});

    const QList<RunRecord> runs = history.AllRuns();
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs[0].Bytes, bytes);
}

QTEST_GUILESS_MAIN(RunHistoryWriterTest)
#include "tst_RunHistoryWriter.moc"
