/*
 * Runs sync jobs with one expected ending each and checks three things: the text Run returns, the
 * outcome the bench records, and the status texts posted on the way. Each test starts from a fresh
 * bench built by init(), prepares files and server options, adds a job and runs it by its slot.
 * LastOutcome belongs to the latest run, so a test with two runs reads it before starting the
 * next.
 */
#include "support/SyncTestBench.h"

#include <QTcpServer>
#include <QTest>

class RunJobTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void unreachableServerEndsWithItsErrorUnposted();
    void refusedLoginNamesTheServerButNotThePassword();
    void passwordUnreadableHereEndsTheRunWithoutConnecting();
    void secondRunStartsWithClearCounts();
    void jobChangedDuringItsRunKeepsItsOwnTexts_data();
    void jobChangedDuringItsRunKeepsItsOwnTexts();

private:
    std::unique_ptr<SyncTestBench> Bench;
};

void RunJobTest::init()
{
    Bench = std::make_unique<SyncTestBench>();
    QVERIFY(Bench->IsValid());
}

void RunJobTest::unreachableServerEndsWithItsErrorUnposted()
{
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    SyncJob job = Bench->MakeJob(false, QStringLiteral("/"), Bench->Local->path());
    job.Host = QStringLiteral("127.0.0.1");
    // Read the port while the probe still listens, because a closed QTcpServer reports 0. Closing
    // it then leaves a port with no listener for the job to connect to.
    job.Port = probe.serverPort();
    probe.close();
    const int slot = Bench->AddJob(job);

    const QString result = Bench->Run(slot);
    // The error comes back as the run's result only; the last text posted is still the one from
    // connecting.
    QCOMPARE(Bench->Sink.PostedTexts(), QStringList {QStringLiteral("Connect To Server")});
    QCOMPARE(result, QStringLiteral("Err:") + Bench->LastOutcome.Detail);
    // "Err:" alone is four characters, so anything longer proves that Detail is not empty.
    QVERIFY(result.size() > 4);
}

void RunJobTest::refusedLoginNamesTheServerButNotThePassword()
{
    QVERIFY(Bench->StartServer());
    SyncJob job = Bench->MakeJob(false, QStringLiteral("/"), Bench->Local->path());
    job.Pass = QStringLiteral("not-the-password");
    const int slot = Bench->AddJob(job);
    const QString result = Bench->Run(slot);
    // 530 is the FTP reply for a login that was not accepted.
    QVERIFY2(result.startsWith(QStringLiteral("Err:")) && result.contains(QStringLiteral("530")), qPrintable(result));
    QVERIFY(!result.contains(job.Pass));
}

void RunJobTest::passwordUnreadableHereEndsTheRunWithoutConnecting()
{
    // The server must be up, or the empty command list checked at the end would prove nothing.
    QVERIFY(Bench->StartServer());
    SyncJob job = Bench->MakeJob(false, QStringLiteral("/"), Bench->Local->path());
    job.Pass.clear();
    job.UnreadablePass = QStringLiteral("TWP1:c29tZXRoaW5nIGVsc2U=");
    const int slot = Bench->AddJob(job);
    const QString result = Bench->Run(slot);
    QVERIFY2(result.startsWith(QStringLiteral("Err:")) && result.contains(QStringLiteral("密码")), qPrintable(result));
    QVERIFY(Bench->Server.ReceivedCommands().isEmpty());
}

void RunJobTest::secondRunStartsWithClearCounts()
{
    // The first job's server breaks every fetch and then takes no more logins.
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("1.txt")), "1"));
    FtpTestServer::Options failing = Bench->ServerOptions();
    failing.BrokenDownloads = FtpTestServer::BrokenDownload {{0, FtpTestServer::Every, {}}, true};
    // The first connection spends the only login, so a broken fetch cannot be repeated over a new
    // one.
    failing.MaxLogins = 1;
    QVERIFY(Bench->StartServer(failing));
    const int first = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/"), Bench->LocalPath(QStringLiteral("a"))));

    QTemporaryDir healthyRoot;
    QVERIFY(TestFiles::Write(healthyRoot.filePath(QStringLiteral("2.txt")), "2"));
    QVERIFY(TestFiles::Write(healthyRoot.filePath(QStringLiteral("3.txt")), "3"));
    FtpTestServer healthy;
    FtpTestServer::Options options;
    options.Root = healthyRoot.path();
    QVERIFY2(healthy.Start(options), qPrintable(healthy.ErrorText()));
    SyncJob job = Bench->MakeJob(false, QStringLiteral("/"), Bench->LocalPath(QStringLiteral("b")));
    // Only the port differs from what MakeJob gives, so this server has to accept the same host
    // and login.
    job.Port = healthy.Port();
    const int second = Bench->AddJob(job);

    QCOMPARE(Bench->Run(first), QStringLiteral("同步过程中,出现网络错误"));
    QCOMPARE(Bench->LastOutcome.Kind, RunOutcomeKind::NetworkError);
    QCOMPARE(Bench->Run(second), QStringLiteral("本次同步了(2)个文件"));
    QCOMPARE(Bench->LastOutcome.Kind, RunOutcomeKind::Synced);
    // Exactly 2.txt and 3.txt; anything carried over from the failed run would show in the kind or
    // the count.
    QCOMPARE(Bench->LastOutcome.SyncedCount, 2);
}

void RunJobTest::jobChangedDuringItsRunKeepsItsOwnTexts_data()
{
    QTest::addColumn<bool>("deleted");
    QTest::newRow("edited") << false;
    QTest::newRow("deleted and replaced") << true;
}

void RunJobTest::jobChangedDuringItsRunKeepsItsOwnTexts()
{
    QFETCH(bool, deleted);
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("a.txt")), "a"));
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("b.txt")), "b"));
    QVERIFY(Bench->StartServer());
    const SyncJob job = Bench->MakeJob(false, QStringLiteral("/"), Bench->Local->path());
    const int slot = Bench->AddJob(job);
    SyncJob replacement = job;
    replacement.TmInterVal = 7200;
    replacement.StatusText = QStringLiteral("edited");
    if (deleted)
        replacement.Host = QStringLiteral("another.example");
    // Called from within Run, so the job changes while its run is under way. The captured locals
    // must outlive that call.
    Bench->Sink.OnStatus = [&](int, const QString& text) {
        if (text != QLatin1String("Scanning.Directory"))
            return;
        if (deleted)
            Bench->Table.DeleteJob(slot);
        // The replacement has to land in the running job's slot, also after a delete. A failing
        // QCOMPARE leaves only this lambda, and the run goes on.
        QCOMPARE(Bench->Table.StoreJob(replacement), slot);
    };

    // The slot keeps the replacement's text: the finished run does not put its count of 2 files
    // over it.
    QCOMPARE(Bench->Run(slot), QStringLiteral("edited"));
    // The run went on to its end, on the job it started with.
    QCOMPARE(TestFiles::Read(Bench->LocalPath(QStringLiteral("b.txt"))), QByteArray("b"));
    QCOMPARE(Bench->LastOutcome.SyncedCount, 2);
    QCOMPARE(Bench->Sink.PostedTexts(), (QStringList {QStringLiteral("Connect To Server"), QStringLiteral("Scanning.Directory")}));
    QCOMPARE(Bench->Table.Slot(slot).Host, replacement.Host);
}

QTEST_GUILESS_MAIN(RunJobTest)
#include "tst_RunJob.moc"
