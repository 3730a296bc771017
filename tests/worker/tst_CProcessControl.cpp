#include "support/FtpTestServer.h"
#include "support/RecordingStatusSink.h"
#include "support/SyncTestBench.h"
#include "worker/CProcessControl.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>

namespace {

// A clock the test moves by hand; runs may move it too, from their sink.
struct ManualClock {
    // Shared so that the function handed to the table keeps its counter alive by itself, and
    // atomic so that threads may read and move it together. The start value of 1,000,000 makes a
    // job with next run 10 long overdue.
    std::shared_ptr<std::atomic<qint64>> Seconds = std::make_shared<std::atomic<qint64>>(1'000'000);
    NowFunction Function() const
    {
        // The copy puts the shared pointer into the lambda. Capturing this instead would tie the
        // function to one ManualClock object.
        auto seconds = Seconds;
        return [seconds] { return seconds->load(); };
    }
};

} // namespace

class CProcessControlTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void dueJobsRunInSlotOrderOneAfterAnother();
    void jobDueDuringAPassRunsOnlyWhenItComesLater();
    void nextRunCountsFromTheEndOfTheRun();
    void suspendedJobNeverRunsEvenWhenMadeDue();
    void jobReplacedDuringItsRunGetsNoNextRunFromIt();
    void tickDuringAPassStartsNoSecondPass();
    void threadRunsADueJobByItselfAtTheNextTick();
    void stopEndsARunBlockedOnASilentServer();
    void cancelledRunIsFollowedByAGoodOneOnTheSameWorker();
    void runNowWakesTheWorkerWithoutWaitingForTheTick();

private:
    int AddDueJob(const QString& remote, qint64 nextRun);

    std::unique_ptr<SyncTestBench> Bench;
    ManualClock Clock;
};

void CProcessControlTest::init()
{
    // Replaces the bench of the previous case and, with it, an OnStatus callback that may still
    // refer to that case's local variables.
    Bench = std::make_unique<SyncTestBench>();
    QVERIFY(Bench->IsValid());
    // Gives the case a new counter. It has to come before SetClock, or the table would go on
    // reading the old counter while the test moves the new one.
    Clock = ManualClock();
    Bench->Table.SetClock(Clock.Function());
    // One file per folder, so a full run of a job posts a single file name and reports one synced
    // file.
    for (const char* folder : {"a", "b", "c"})
        QVERIFY(TestFiles::Write(Bench->RemotePath(QString::fromLatin1(folder) + QStringLiteral("/f.txt")), folder));
}

// Returns the slot the job was stored in. Whether the job is really due depends on nextRun; some
// cases pass a time in the future.
int CProcessControlTest::AddDueJob(const QString& remote, qint64 nextRun)
{
    // Dropping the leading slash turns the remote folder "/a" into the local folder "a" of the
    // bench.
    SyncJob job = Bench->MakeJob(false, remote, Bench->LocalPath(remote.mid(1)));
    job.NextRun = nextRun;
    return Bench->AddJob(job);
}

void CProcessControlTest::dueJobsRunInSlotOrderOneAfterAnother()
{
    QVERIFY(Bench->StartServer());
    QCOMPARE(AddDueJob(QStringLiteral("/a"), 10), 0);
    QCOMPARE(AddDueJob(QStringLiteral("/b"), 10), 1);
    CProcessControl worker(Bench->Table, &Bench->Sink, Bench->SettingsSource());
    worker.CheckSchedule();

    const QStringList posted = Bench->Sink.PostedWithSlots();
    const QStringList expected {
        QStringLiteral("0 Connect To Server"), QStringLiteral("0 Scanning.Directory"), QStringLiteral("0 f.txt"),
        QStringLiteral("1 Connect To Server"), QStringLiteral("1 Scanning.Directory"), QStringLiteral("1 f.txt"),
    };
    QCOMPARE(posted, expected);
    QCOMPARE(Bench->Table.Slot(0).StatusText, QStringLiteral("本次同步了(1)个文件"));
    QCOMPARE(Bench->Table.Slot(1).StatusText, QStringLiteral("本次同步了(1)个文件"));
}

void CProcessControlTest::jobDueDuringAPassRunsOnlyWhenItComesLater()
{
    QVERIFY(Bench->StartServer());
    const qint64 start = Clock.Seconds->load();
    AddDueJob(QStringLiteral("/a"), start + 100); // before the running job: waits for the next pass
    AddDueJob(QStringLiteral("/b"), start - 1);
    AddDueJob(QStringLiteral("/c"), start + 100); // after it: runs in the same pass
    Bench->Sink.OnStatus = [this, start](int slot, const QString& text) {
        if (slot == 1 && text == QLatin1String("Connect To Server"))
            Clock.Seconds->store(start + 200);
    };
    CProcessControl worker(Bench->Table, &Bench->Sink, Bench->SettingsSource());
    worker.CheckSchedule();
    QCOMPARE(Bench->Sink.PostedWithSlots().filter(QStringLiteral("Connect To Server")),
        (QStringList {QStringLiteral("1 Connect To Server"), QStringLiteral("2 Connect To Server")}));
    QCOMPARE(Bench->Table.Slot(0).NextRun, start + 100);

    Bench->Sink.Clear();
    worker.CheckSchedule();
    QCOMPARE(Bench->Sink.PostedWithSlots().filter(QStringLiteral("Connect To Server")), QStringList {QStringLiteral("0 Connect To Server")});
}

void CProcessControlTest::nextRunCountsFromTheEndOfTheRun()
{
    QVERIFY(Bench->StartServer());
    const qint64 start = Clock.Seconds->load();
    const int slot = AddDueJob(QStringLiteral("/a"), start - 1);
    // The run takes five minutes on the job's one-minute interval.
    Bench->Sink.OnStatus = [this](int, const QString&) { Clock.Seconds->fetch_add(100); };
    CProcessControl worker(Bench->Table, &Bench->Sink, Bench->SettingsSource());
    worker.CheckSchedule();
    QCOMPARE(Clock.Seconds->load(), start + 300);
    QCOMPARE(Bench->Table.Slot(slot).NextRun, start + 300 + 60);
}

void CProcessControlTest::suspendedJobNeverRunsEvenWhenMadeDue()
{
    QVERIFY(Bench->StartServer());
    const int slot = AddDueJob(QStringLiteral("/a"), 10);
    const qint64 now = Clock.Seconds->load();
    Bench->Table.ToggleJob(slot);
    Bench->Table.MakeJobDue(slot);
    Clock.Seconds->fetch_add(10'000);
    CProcessControl worker(Bench->Table, &Bench->Sink, Bench->SettingsSource());
    worker.CheckSchedule();
    QVERIFY(Bench->Sink.PostedTexts().isEmpty());

    // Enabled again, it waits one whole interval from then.
    Bench->Table.ToggleJob(slot);
    QCOMPARE(Bench->Table.Slot(slot).NextRun, now + 10'000 + 60);
    worker.CheckSchedule();
    QVERIFY(Bench->Sink.PostedTexts().isEmpty());
    Clock.Seconds->fetch_add(61);
    worker.CheckSchedule();
    QCOMPARE(Bench->Sink.PostedTexts().first(), QStringLiteral("Connect To Server"));
}

void CProcessControlTest::jobReplacedDuringItsRunGetsNoNextRunFromIt()
{
    QVERIFY(Bench->StartServer());
    const int slot = AddDueJob(QStringLiteral("/a"), 10);
    SyncJob replacement = Bench->MakeJob(true, QStringLiteral("/other"), Bench->LocalPath(QStringLiteral("other")));
    replacement.NextRun = 5'000'000;
    Bench->Sink.OnStatus = [&](int, const QString& text) {
        if (text == QLatin1String("Scanning.Directory")) {
            Bench->Table.DeleteJob(slot);
            Bench->Table.StoreJob(replacement);
        }
    };
    CProcessControl worker(Bench->Table, &Bench->Sink, Bench->SettingsSource());
    worker.CheckSchedule();
    const SyncJob after = Bench->Table.Slot(slot);
    QCOMPARE(after.RemoteDir, QStringLiteral("/other"));
    QCOMPARE(after.NextRun, 5'000'000);
    QVERIFY(after.StatusText.isEmpty());
}

void CProcessControlTest::tickDuringAPassStartsNoSecondPass()
{
    QVERIFY(Bench->StartServer());
    AddDueJob(QStringLiteral("/a"), 10);
    AddDueJob(QStringLiteral("/b"), 10);
    CProcessControl worker(Bench->Table, &Bench->Sink, Bench->SettingsSource());
    Bench->Sink.OnStatus = [&worker](int slot, const QString& text) {
        if (slot == 0 && text == QLatin1String("Connect To Server"))
            worker.CheckSchedule();
    };
    worker.CheckSchedule();
    QCOMPARE(Bench->Sink.PostedWithSlots().filter(QStringLiteral("Connect To Server")),
        (QStringList {QStringLiteral("0 Connect To Server"), QStringLiteral("1 Connect To Server")}));
}

void CProcessControlTest::threadRunsADueJobByItselfAtTheNextTick()
{
    QVERIFY(Bench->StartServer());
    Bench->Table.SetClock(SystemNow);
    const int slot = AddDueJob(QStringLiteral("/a"), SystemNow() + 3600);
    CProcessControl worker(Bench->Table, &Bench->Sink, Bench->SettingsSource());
    worker.Start();
    Bench->Table.MakeJobDue(slot);
    QTRY_VERIFY_WITH_TIMEOUT(Bench->Table.Slot(slot).StatusText == QStringLiteral("本次同步了(1)个文件"), 15'000);
    worker.Stop();
    QVERIFY(Bench->Table.Slot(slot).NextRun > SystemNow());
}

void CProcessControlTest::stopEndsARunBlockedOnASilentServer()
{
    FtpTestServer::Options options = Bench->ServerOptions();
    options.SilentCommands = {QStringLiteral("LIST"), QStringLiteral("MLSD")};
    QVERIFY(Bench->StartServer(options));
    AddDueJob(QStringLiteral("/a"), 10);
    CProcessControl worker(Bench->Table, &Bench->Sink, Bench->SettingsSource());
    // Without the abort, the run would wait out this timeout and the test its own.
    FtpClient::Timeouts patient;
    patient.ReplyMilliseconds = 3'600'000;
    Bench->Settings.Timeouts = patient;
    worker.Start();
    QTRY_VERIFY_WITH_TIMEOUT(Bench->Sink.PostedTexts().contains(QStringLiteral("Scanning.Directory")), 15'000);
    worker.Stop();
    const QStringList posted = Bench->Sink.PostedTexts();
    QTest::qWait(100);
    QCOMPARE(Bench->Sink.PostedTexts(), posted);
}

void CProcessControlTest::cancelledRunIsFollowedByAGoodOneOnTheSameWorker()
{
    FtpTestServer::Options options = Bench->ServerOptions();
    options.SilentCommands = {QStringLiteral("LIST"), QStringLiteral("MLSD")};
    QVERIFY(Bench->StartServer(options));
    QTemporaryDir healthyRoot;
    QVERIFY(TestFiles::Write(healthyRoot.filePath(QStringLiteral("f.txt")), "f"));
    FtpTestServer healthy;
    FtpTestServer::Options healthyOptions;
    healthyOptions.Root = healthyRoot.path();
    QVERIFY2(healthy.Start(healthyOptions), qPrintable(healthy.ErrorText()));

    AddDueJob(QStringLiteral("/a"), 10);
    SyncJob second = Bench->MakeJob(false, QStringLiteral("/"), Bench->LocalPath(QStringLiteral("second")));
    second.Port = healthy.Port();
    second.NextRun = 10;
    QCOMPARE(Bench->AddJob(second), 1);

    CProcessControl worker(Bench->Table, &Bench->Sink, Bench->SettingsSource());
    FtpClient::Timeouts patient;
    patient.ReplyMilliseconds = 3'600'000;
    Bench->Settings.Timeouts = patient;
    worker.Start();
    QTRY_VERIFY_WITH_TIMEOUT(Bench->Sink.PostedWithSlots().contains(QStringLiteral("0 Scanning.Directory")), 15'000);
    worker.CancelCurrentRun();
    QTRY_COMPARE_WITH_TIMEOUT(Bench->Sink.FinishedRuns().size(), 2, 15'000);
    worker.Stop();

    const auto runs = Bench->Sink.FinishedRuns();
    QCOMPARE(runs[0].first, 0);
    QCOMPARE(runs[0].second.Kind, RunOutcomeKind::Stopped);
    QCOMPARE(runs[1].first, 1);
    QCOMPARE(runs[1].second.Kind, RunOutcomeKind::Synced);
    QCOMPARE(Bench->Table.Slot(1).StatusText, QStringLiteral("本次同步了(1)个文件"));
    QCOMPARE(TestFiles::Read(Bench->LocalPath(QStringLiteral("second/f.txt"))), QByteArray("f"));
}

void CProcessControlTest::runNowWakesTheWorkerWithoutWaitingForTheTick()
{
    QVERIFY(Bench->StartServer());
    Bench->Table.SetClock(SystemNow);
    const int slot = AddDueJob(QStringLiteral("/a"), SystemNow() + 3600);
    CProcessControl worker(Bench->Table, &Bench->Sink, Bench->SettingsSource());
    // With an hour between passes, only the wake-up can start the run.
    worker.SetTickMilliseconds(3'600'000);
    worker.Start();
    QTest::qWait(200);
    QVERIFY(Bench->Sink.PostedTexts().isEmpty());
    Bench->Table.MakeJobDue(slot);
    worker.WakeUp();
    QTRY_VERIFY_WITH_TIMEOUT(Bench->Table.Slot(slot).StatusText == QStringLiteral("本次同步了(1)个文件"), 15'000);
    worker.Stop();
}

QTEST_GUILESS_MAIN(CProcessControlTest)
#include "tst_CProcessControl.moc"
