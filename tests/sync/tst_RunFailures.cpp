/*
 * Sets up one obstacle per data row, runs a job into it and checks that the outcome reports the
 * loss. A row names a scenario, the path expected among the failures and the number of files that
 * still get through. The test turns the scenario into files on disk and server options, which must
 * be complete before the server starts. It then runs the job once and compares the summary text
 * and the recorded outcome with the row.
 */
#include "platform/LocalPath.h"
#include "support/SyncTestBench.h"

#include <QTest>

// Runs in which a file or folder did not arrive: each such one is a failure
// of the run, counted with its reason, never a run that says all went well.
class RunFailuresTest : public QObject {
    Q_OBJECT

private slots:
    // Each row gets a new bench, so one row's server faults and files do not reach the next.
    void init();

    void everyFileOrFolderThatDidNotArriveIsAFailure_data();
    void everyFileOrFolderThatDidNotArriveIsAFailure();

private:
    std::unique_ptr<SyncTestBench> Bench;
};

void RunFailuresTest::init()
{
    Bench = std::make_unique<SyncTestBench>();
    QVERIFY(Bench->IsValid());
}

void RunFailuresTest::everyFileOrFolderThatDidNotArriveIsAFailure_data()
{
    QTest::addColumn<QString>("scenario");
    // Compared with the paths in the outcome's failure list, not with the summary text.
    QTest::addColumn<QString>("failedPath"); // relative to the job's folders; "@" stands for the local folder
    QTest::addColumn<int>("synced");
    QTest::newRow("download into a local location that is a file") << "local is a file" << "@" << 0;
    // The path is completed in the test, which adds the 300-character name to this "/".
    QTest::newRow("download of a name too long for the local disk") << "long name" << "/" << 1;
    QTest::newRow("download whose subfolder listing breaks") << "broken listing" << "/sub" << 1;
    QTest::newRow("download whose subfolder listing stalls") << "stalled listing" << "/sub" << 1;
    QTest::newRow("download losing the server while a subfolder is listed") << "dropped listing" << "/sub" << 1;
    QTest::newRow("upload refused with 553") << "STOR 553" << "/a.txt" << 0;
    QTest::newRow("upload answered 451 after the data") << "STOR 451" << "/a.txt" << 0;
    QTest::newRow("upload whose remote listing breaks") << "broken upload listing" << "/sub" << 1;
    QTest::newRow("upload of a name with a line break") << "line break" << "/bad\nname.txt" << 1;
}

void RunFailuresTest::everyFileOrFolderThatDidNotArriveIsAFailure()
{
    QFETCH(QString, scenario);
    QFETCH(QString, failedPath);
    QFETCH(int, synced);
    // Picks the job's direction from the scenario's name, so a new upload row has to be covered
    // here or it would run as a download.
    const bool upload = scenario.startsWith(QLatin1String("STOR")) || scenario.startsWith(QLatin1String("upload"))
        || scenario == QLatin1String("broken upload listing") || scenario == QLatin1String("line break");
    FtpTestServer::Options options = Bench->ServerOptions();
    QString localFolder = Bench->LocalPath(QStringLiteral("mirror"));
    // Common file systems allow 255 bytes for a name, so 300 characters cannot be created locally.
    const QString longName = QString(300, u'n');
    // An older time than the server will list for the files it stores.
    const QDateTime written = QDateTime::currentDateTime().addSecs(-7200);
    // A file's content is its own name, and its time is set to two hours ago, so the remote side
    // counts as newer where it has a copy.
    const auto writeLocal = [&](const QString& name) {
        return TestFiles::Write(JoinLocal(localFolder, name), name.toUtf8())
            && TestFiles::SetModified(JoinLocal(localFolder, name), written);
    };
    const auto writeRemote = [&](const QString& name) { return TestFiles::Write(Bench->RemotePath(name), name.toUtf8()); };

    if (scenario == QLatin1String("local is a file")) {
        QVERIFY(writeRemote(QStringLiteral("a.txt")));
        // A plain file stands where the job's local folder should be, so nothing can be placed
        // under it.
        QVERIFY(TestFiles::Write(localFolder, "a file, not a folder"));
    } else if (scenario == QLatin1String("long name")) {
        QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("ok.txt")), "abc"));
        // The long name cannot exist on the server's disk either, so the listing is made up. Its
        // size of 3 matches the bytes "abc" of both files.
        options.CannedListings.insert(QStringLiteral("/"),
            "-rw-r--r--   1 user     users           3 Jan 01  2020 ok.txt\r\n"
            "-rw-r--r--   1 user     users           3 Jan 01  2020 " + longName.toLatin1() + "\r\n");
        // The server can deliver this file, which leaves the local disk as the only obstacle.
        options.CannedFiles.insert(u'/' + longName, "abc");
        failedPath += longName;
    } else if (scenario.endsWith(QLatin1String(" listing")) && !upload) {
        // This file lies outside the troubled folder and is the one that must still arrive.
        QVERIFY(writeRemote(QStringLiteral("top.txt")));
        QVERIFY(writeRemote(QStringLiteral("sub/inner.txt")));
        // The faults are tied to /sub, so the listing of the root works. For the dropped
        // connection the count does this: the first MLSD lists the root, the second the subfolder.
        if (scenario == QLatin1String("broken listing"))
            options.BrokenListings = FtpTestServer::TransferFault {0, FtpTestServer::Every, QStringLiteral("/sub")};
        else if (scenario == QLatin1String("stalled listing"))
            options.StalledListings = FtpTestServer::TransferFault {0, FtpTestServer::Every, QStringLiteral("/sub")};
        else
            options.DroppedControl = FtpTestServer::DroppedCommand {QStringLiteral("MLSD"), 2};
    } else if (scenario.startsWith(QLatin1String("STOR"))) {
        QVERIFY(writeLocal(QStringLiteral("a.txt")));
        // 553 refuses the STOR command itself, while 451 comes once the data has been sent; in
        // both cases the file must not count as synced.
        if (scenario == QLatin1String("STOR 553")) {
            options.RefusedCommands = {QStringLiteral("STOR")};
            options.RefusalCode = 553;
        } else {
            options.FailedStoreCode = 451;
            options.FailedStores = 1;
        }
    } else if (scenario == QLatin1String("broken upload listing")) {
        QVERIFY(writeLocal(QStringLiteral("top.txt")));
        QVERIFY(writeLocal(QStringLiteral("sub/inner.txt")));
        // An upload that took the broken listing for an empty folder would send its older
        // inner.txt over this copy.
        QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("sub/inner.txt")), "newer remote copy"));
        options.BrokenListings = FtpTestServer::TransferFault {0, FtpTestServer::Every, QStringLiteral("/sub")};
    } else if (scenario == QLatin1String("line break")) {
        QVERIFY(writeLocal(QStringLiteral("good.txt")));
        // FTP commands end at a line break, so this name cannot be sent as one command. good.txt
        // must go through regardless.
        QVERIFY(writeLocal(QStringLiteral("bad\nname.txt")));
    }
    QVERIFY(Bench->StartServer(options));
    const int slot = Bench->AddJob(Bench->MakeJob(upload, QStringLiteral("/"), localFolder));

    const QString result = Bench->Run(slot);
    const RunOutcome outcome = Bench->LastOutcome;
    QVERIFY2(!outcome.Succeeded(), qPrintable(result));
    // The number of failures is left open here; the path check below makes sure that the expected
    // one is among them.
    QVERIFY2(result.startsWith(QStringLiteral("本次同步了(%1)个文件,失败(").arg(synced)), qPrintable(result));
    QCOMPARE(outcome.SyncedCount, synced);
    QStringList paths;
    for (const FailedTransfer& failure : outcome.Failures) {
        paths.append(failure.Path);
        // A failure without a reason would leave the user with nothing to act on.
        QVERIFY2(!failure.Reason.isEmpty(), qPrintable(failure.Path));
    }
    // "@" is replaced here because the local folder's path differs from run to run.
    const QString expected = failedPath == QLatin1String("@") ? localFolder : failedPath;
    // A folder may be reported with or without a separator at its end.
    QVERIFY2(paths.contains(expected) || paths.contains(expected + LocalSeparator), qPrintable(paths.join(u'|')));
    // A newer remote copy in a folder that could not be listed keeps its content.
    if (scenario == QLatin1String("broken upload listing"))
        QCOMPARE(TestFiles::Read(Bench->RemotePath(QStringLiteral("sub/inner.txt"))), QByteArray("newer remote copy"));
}

QTEST_GUILESS_MAIN(RunFailuresTest)
#include "tst_RunFailures.moc"
