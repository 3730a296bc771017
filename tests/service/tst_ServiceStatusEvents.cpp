/*
 * Checks the status lines and journal entries that ServiceStatusEvents makes from a JobTable and
 * the events of a run. The idle texts are compared directly, row by row; the run tests call
 * RunStarted, StatusPosted and RunFinished by hand and read the outcome from a NotifySocket or a
 * RecordingJournal. The tables get a clock that stands still, so the expected times are exact.
 */
#include "jobs/JobTable.h"
#include "service/NotifySocket.h"
#include "service/RecordingJournal.h"
#include "service/SdNotify.h"
#include "service/ServiceStatusEvents.h"

#include <QDateTime>
#include <QTest>

namespace {

// The time every table's clock gives, so that "due", "overdue" and the next run can be worked out
// by hand.
constexpr qint64 Now = 1'700'000'000;

// The interval default of 600 seconds is what the run test counts on when it expects the next run
// at Now + 600.
SyncJob Job(const QString& remoteDir, qint64 nextRun, bool enabled = true, qint32 interval = 600)
{
    SyncJob job;
    job.Host = QStringLiteral("ftp.example");
    job.User = QStringLiteral("u");
    job.Pass = QStringLiteral("p");
    job.Port = 21;
    job.RemoteDir = remoteDir;
    job.LocalDir = QStringLiteral("/srv/") + remoteDir;
    job.Enabled = enabled;
    job.NextRun = nextRun;
    job.TmInterVal = interval;
    return job;
}

// Formats in the machine's local time zone, so the expected texts hold wherever the test runs.
QString At(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

class ServiceStatusEventsTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup();

    void idleTextNamesTheNextRunOfAnEnabledJob_data();
    void idleTextNamesTheNextRunOfAnEnabledJob();
    void aRunShowsItsStatusThenItsResultAndTheNextRun();
    void theResultNamesTheJobThatRanEvenWhenItsSlotWasReplaced();
};

// QTest calls this after each test function and data row, also after a failed one. Without it a
// later test could report to the socket of one that is already gone.
void ServiceStatusEventsTest::cleanup()
{
    qunsetenv("NOTIFY_SOCKET");
}

void ServiceStatusEventsTest::idleTextNamesTheNextRunOfAnEnabledJob_data()
{
    QTest::addColumn<QList<SyncJob>>("jobs");
    QTest::addColumn<int>("finishedSlot");
    QTest::addColumn<QString>("text");

    QTest::newRow("no job") << QList<SyncJob>{} << -1 << QStringLiteral("没有已启用的任务");
    QTest::newRow("only a suspended job") << QList<SyncJob>{Job(QStringLiteral("/a/"), Now + 60, false)} << -1
                                          << QStringLiteral("没有已启用的任务");
    QTest::newRow("the earliest of two") << QList<SyncJob>{Job(QStringLiteral("/a/"), Now + 900), Job(QStringLiteral("/b/"), Now + 300)}
                                         << -1 << QStringLiteral("[1] /b/: 下次同步 ") + At(Now + 300);
    // Job 0 is due first, at Now + 5, but is not enabled, so the text has to pass over it to job 1
    // at Now + 300.
    QTest::newRow("a suspended job due sooner") << QList<SyncJob>{Job(QStringLiteral("/a/"), Now + 5, false), Job(QStringLiteral("/b/"), Now + 300)}
                                                << -1 << QStringLiteral("[1] /b/: 下次同步 ") + At(Now + 300);
    // The run's end sets its next run only after the result is out.
    QTest::newRow("just finished, next run not set yet") << QList<SyncJob>{Job(QStringLiteral("/a/"), 0, true, 60), Job(QStringLiteral("/b/"), Now + 300)}
                                                         << 0 << QStringLiteral("[0] /a/: 下次同步 ") + At(Now + 60);
    // A run that is overdue is shown as due now: Now - 100 gives At(Now), not a time in the past.
    QTest::newRow("overdue") << QList<SyncJob>{Job(QStringLiteral("/a/"), Now - 100)} << -1 << QStringLiteral("[0] /a/: 下次同步 ") + At(Now);
}

void ServiceStatusEventsTest::idleTextNamesTheNextRunOfAnEnabledJob()
{
    QFETCH(QList<SyncJob>, jobs);
    QFETCH(int, finishedSlot);
    QFETCH(QString, text);
    JobTable table([] { return Now; });
    // The expected texts count on list order becoming slot order, so that the second job shows up
    // as [1].
    for (const SyncJob& job : jobs)
        QVERIFY(table.PlaceInFreeSlot(job) >= 0);
    QCOMPARE(ServiceStatusEvents::IdleText(table, finishedSlot), text);
}

void ServiceStatusEventsTest::aRunShowsItsStatusThenItsResultAndTheNextRun()
{
    NotifySocket socket;
    QVERIFY(socket.IsValid());
    qputenv("NOTIFY_SOCKET", QFile::encodeName(socket.Path()));
    JobTable table([] { return Now; });
    // Due one second ago, so TakeIfDue(0) succeeds below and the idle line shows the present time.
    QCOMPARE(table.PlaceInFreeSlot(Job(QStringLiteral("/a/"), Now - 1)), 0);
    SdNotify notify;
    RecordingJournal journal;
    ServiceStatusEvents events(notify, &journal);
    events.SetTable(&table);

    events.ShowIdle();
    QCOMPARE(socket.Read(5000), QList<QByteArray>{(QStringLiteral("STATUS=[0] /a/: 下次同步 ") + At(Now)).toUtf8()});
    QVERIFY(table.TakeIfDue(0));
    events.RunStarted(0);
    events.StatusPosted(0, QStringLiteral("Connect To Server"));
    // The whole list is compared: RunStarted is expected to send no line of its own before the
    // posted status.
    QCOMPARE(socket.Read(5000), QList<QByteArray>{QStringLiteral("STATUS=[0] /a/: Connect To Server").toUtf8()});
    // A reload during the run leaves the running job's line in place.
    events.ShowIdle();
    RunOutcome outcome;
    outcome.Kind = RunOutcomeKind::Synced;
    outcome.SyncedCount = 2;
    events.RunFinished(0, outcome);

    const QString result = QStringLiteral("[0] /a/: 本次同步了(2)个文件");
    // A line sent by the ShowIdle call during the run would stand in this list before the result.
    // The next run is counted from the clock and the interval: Now + 600.
    QCOMPARE(socket.Read(5000), QList<QByteArray>{(QStringLiteral("STATUS=") + result + QStringLiteral(" | [0] /a/: 下次同步 ") + At(Now + 600)).toUtf8()});
    // The journal gets the result alone, without the next run that the status line adds.
    QCOMPARE(journal.Texts(), QStringList{result});
    QCOMPARE(journal.Entries().first().EntryLevel, ServiceJournal::Level::Info);
}

void ServiceStatusEventsTest::theResultNamesTheJobThatRanEvenWhenItsSlotWasReplaced()
{
    JobTable table([] { return Now; });
    QCOMPARE(table.PlaceInFreeSlot(Job(QStringLiteral("/a/"), Now + 100)), 0);
    SdNotify notify;
    RecordingJournal journal;
    ServiceStatusEvents events(notify, &journal);
    events.SetTable(&table);

    events.RunStarted(0);
    // The slot is emptied and filled again while the run is still on. The new job has to land in
    // slot 0 once more, or the test would not show whose name is used.
    table.DeleteJob(0);
    QCOMPARE(table.PlaceInFreeSlot(Job(QStringLiteral("/z/"), Now + 100)), 0);
    RunOutcome outcome;
    outcome.Kind = RunOutcomeKind::NetworkError;
    events.RunFinished(0, outcome);

    // By now slot 0 holds /z/, so the name /a/ can only come from what was kept when the run
    // started.
    QCOMPARE(journal.Texts(), QStringList{QStringLiteral("[0] /a/: 同步过程中,出现网络错误")});
    QCOMPARE(journal.Entries().first().EntryLevel, ServiceJournal::Level::Warning);
}

QTEST_GUILESS_MAIN(ServiceStatusEventsTest)
#include "tst_ServiceStatusEvents.moc"
