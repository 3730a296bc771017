/*
 * Runs stored SFTP jobs from end to end through the job runner against a real sshd and compares
 * the folders on both sides afterwards. The server lives for the whole suite, while the local
 * folder, job table, engine and settings are made anew for each test, and a numbered round folder
 * keeps the tests apart on the server. A test lays out files, stores a job, runs it by its slot
 * and looks at the outcome, the trees or the server's log. Tests that need trouble in mid-transfer
 * hook the sink's progress callback and stall the server from there.
 */
#include "jobs/JobTable.h"
#include "platform/LocalPath.h"
#include "support/RecordingStatusSink.h"
#include "support/SshTestServer.h"
#include "support/TestFiles.h"
#include "sync/FtpSyncEngine.h"
#include "worker/JobRunner.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Every file and folder under root: relative path, and the bytes and time (to the second) of files.
QMap<QString, QByteArray> Tree(const QString& root)
{
    QMap<QString, QByteArray> tree;
    // Hidden entries are included, so leftovers with a leading dot would show up in a comparison.
    // Links to folders are not entered, as the iterator is not told to follow them, so a loop
    // cannot trap it.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString relative = QDir(root).relativeFilePath(it.filePath());
        // Folders get a marker without a time, because writing entries into a folder changes its
        // time.
        if (it.fileInfo().isDir())
            tree.insert(relative, QByteArrayLiteral("<folder>"));
        else
            tree.insert(relative, TestFiles::Read(it.filePath()) + " @" + QByteArray::number(it.fileInfo().lastModified().toSecsSinceEpoch()));
    }
    return tree;
}

} // namespace

// Whole runs of SFTP jobs against a real sshd, as the worker runs them.
class SftpSyncTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void downloadTakesTheTreeWithItsTimesAndASecondRunIsSilent();
    void uploadSendsTheTreeWithItsTimesAndASecondRunIsSilent();
    void aBrokenFetchResumesFromWhatArrived();
    void aStalledServerIsLeftWhenTheRunIsStopped();
    void filesMoveOverSeveralConnectionsAtOnce();
    void anUnknownHostKeyFailsTheLoginNamingTheKey();

private:
    SyncJob MakeJob(bool upload, const QString& remote) const;
    // The default token is created afresh at each call, so a run without an explicit token cannot
    // inherit an earlier cancel.
    RunOutcome Run(int slot, const CancelTokenPtr& cancel = CancelToken::Create());
    QString Remote(const QString& relative) const { return Server->Root() + QStringLiteral("/") + relative; }

    std::unique_ptr<SshTestServer> Server;
    std::unique_ptr<QTemporaryDir> Local;
    std::unique_ptr<JobTable> Table;
    std::unique_ptr<FtpSyncEngine> Engine;
    RunSettings Settings;
    RecordingStatusSink Sink;
    QTemporaryDir Home;
    // Raised by init() before it makes the folder, so the paths built in a test point to that
    // test's own round.
    int Round = 0;
};

void SftpSyncTest::initTestCase()
{
    if (const QString reason = SshTestServer::SkipReason(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    Server = std::make_unique<SshTestServer>();
    QVERIFY2(Server->Start(), qPrintable(Server->ErrorText()));
    // The run reads ~/.ssh/known_hosts and the agent of its environment: here, neither.
    qputenv("HOME", Home.path().toLocal8Bit());
    qunsetenv("SSH_AUTH_SOCK");
}

void SftpSyncTest::init()
{
    Local = std::make_unique<QTemporaryDir>();
    Table = std::make_unique<JobTable>();
    Engine = std::make_unique<FtpSyncEngine>();
    // Starting from the defaults undoes what an earlier test changed. The short timeouts then let
    // a stalled transfer fail within seconds; a test that must not time out raises them itself.
    Settings = RunSettings {};
    Settings.Timeouts.ConnectMilliseconds = 5000;
    Settings.Timeouts.ReplyMilliseconds = 3000;
    Settings.Timeouts.TransferMilliseconds = 1000;
    Sink.Clear();
    // The callback of an earlier test refers to that test's local variables, which are gone by
    // now, so it must not survive into the next run.
    Sink.OnProgress = nullptr;
    ++Round;
    QVERIFY(QDir().mkpath(Remote(QStringLiteral("round%1").arg(Round))));
    Server->Chown(Remote(QStringLiteral("round%1").arg(Round)));
}

void SftpSyncTest::cleanup()
{
    if (Server)
        Server->ResumeSessions();
}

void SftpSyncTest::cleanupTestCase()
{
    Server.reset();
}

SyncJob SftpSyncTest::MakeJob(bool upload, const QString& remote) const
{
    SyncJob job;
    job.Protocol = JobProtocol::Sftp;
    job.Host = Server->Host();
    job.Port = Server->Port();
    job.User = Server->User();
    job.Pass = Server->Password();
    // Pinned because HOME is an empty folder with no known_hosts file; without it the login fails,
    // as the last test shows.
    job.SSHHostKey = Server->HostKeyFingerprint();
    job.Action = upload;
    job.Enabled = true;
    // In round 3, "tree" gives round3/tree under the server's root, and an empty name gives
    // round3/ itself.
    job.RemoteDir = Remote(QStringLiteral("round%1/").arg(Round) + remote);
    job.LocalDir = Local->path() + LocalSeparator;
    job.TmInterVal = 60;
    return job;
}

RunOutcome SftpSyncTest::Run(int slot, const CancelTokenPtr& cancel)
{
    // The settings are fetched through a function, so changes a test makes before calling Run()
    // take effect.
    JobRunner runner(*Table, *Engine, [this] { return Settings; }, &Sink);
    // When the runner gives no outcome a default one takes its place, so the tests can look at the
    // fields without unwrapping.
    return runner.RunNow(slot, cancel, false).value_or(RunOutcome {});
}

void SftpSyncTest::downloadTakesTheTreeWithItsTimesAndASecondRunIsSilent()
{
    // Serve() takes this path relative to the server's root; for direct work on the files Remote()
    // makes it absolute.
    const QString root = QStringLiteral("round%1/tree/").arg(Round);
    QVERIFY(Server->Serve(root + QStringLiteral("a.txt"), "alpha"));
    QVERIFY(Server->Serve(root + QStringLiteral("sub/b.bin"), TestFiles::Pattern(3 * 1024 * 1024 + 7)));
    QVERIFY(Server->Serve(root + QStringLiteral("sub/deeper/c.txt"), "gamma"));
    QVERIFY(TestFiles::SetModified(Remote(root + QStringLiteral("a.txt")), QDateTime::fromSecsSinceEpoch(1'500'000'001)));
    QVERIFY(TestFiles::SetModified(Remote(root + QStringLiteral("sub/b.bin")), QDateTime::fromSecsSinceEpoch(1'600'000'003)));
    // A link to a folder is followed; one back up the walk is cut.
    QVERIFY(QFile::link(QStringLiteral("sub/deeper"), Remote(root + QStringLiteral("to-deeper"))));
    // Inside sub, ".." is the tree itself. Followed without end it would give sub/up/sub/up and so
    // on.
    QVERIFY(QFile::link(QStringLiteral(".."), Remote(root + QStringLiteral("sub/up"))));
    const int slot = Table->StoreJob(MakeJob(false, QStringLiteral("tree")));

    const RunOutcome first = Run(slot);
    QCOMPARE(first.Kind, RunOutcomeKind::Synced);
    // value(0) gives a default entry when the list is empty, so the message can be built without a
    // failure to describe.
    QVERIFY2(first.Failures.isEmpty(), qPrintable(first.Failures.value(0).Path + u' ' + first.Failures.value(0).Reason));
    const QMap<QString, QByteArray> local = Tree(Local->path());
    QCOMPARE(local.value(QStringLiteral("a.txt")), QByteArray("alpha @1500000001"));
    QCOMPARE(local.value(QStringLiteral("sub/b.bin")), TestFiles::Pattern(3 * 1024 * 1024 + 7) + " @1600000003");
    // No time was set on this file, so just the start of the entry is compared.
    QVERIFY(local.value(QStringLiteral("sub/deeper/c.txt")).startsWith("gamma @"));
    QVERIFY(local.value(QStringLiteral("to-deeper/c.txt")).startsWith("gamma @"));
    QVERIFY(!local.contains(QStringLiteral("sub/up/a.txt")));
    // Three files were stored, but c.txt is fetched twice, under sub/deeper and again through the
    // link to-deeper.
    QCOMPARE(first.SyncedCount, 4);

    const RunOutcome second = Run(slot);
    QCOMPARE(second.Kind, RunOutcomeKind::NothingToDo);
    QVERIFY(second.Failures.isEmpty());
    // Times are part of the tree, so a file fetched again with a new time would show here even if
    // its bytes were the same.
    QCOMPARE(Tree(Local->path()), local);
}

void SftpSyncTest::uploadSendsTheTreeWithItsTimesAndASecondRunIsSilent()
{
    QVERIFY(TestFiles::Write(Local->filePath(QStringLiteral("one.txt")), "one"));
    QVERIFY(TestFiles::Write(Local->filePath(QStringLiteral("folder/two.bin")), TestFiles::Pattern(2 * 1024 * 1024 + 3)));
    QVERIFY(TestFiles::SetModified(Local->filePath(QStringLiteral("one.txt")), QDateTime::fromSecsSinceEpoch(1'400'000'009)));
    QVERIFY(TestFiles::SetModified(
        Local->filePath(QStringLiteral("folder/two.bin")), QDateTime::fromSecsSinceEpoch(1'450'000'011)));
    const int slot = Table->StoreJob(MakeJob(true, QString()));

    const RunOutcome first = Run(slot);
    QCOMPARE(first.Kind, RunOutcomeKind::Synced);
    QVERIFY2(first.Failures.isEmpty(), qPrintable(first.Failures.value(0).Path + u' ' + first.Failures.value(0).Reason));
    QCOMPARE(first.SyncedCount, 2);
    const QMap<QString, QByteArray> remote = Tree(Remote(QStringLiteral("round%1").arg(Round)));
    // One comparison covers names, folders, bytes and times, and also fails on a file too many on
    // either side.
    QCOMPARE(remote, Tree(Local->path()));

    const RunOutcome second = Run(slot);
    QCOMPARE(second.Kind, RunOutcomeKind::NothingToDo);
    QVERIFY(second.Failures.isEmpty());
    QCOMPARE(Tree(Remote(QStringLiteral("round%1").arg(Round))), remote);
}

void SftpSyncTest::aBrokenFetchResumesFromWhatArrived()
{
    const QByteArray content = TestFiles::Pattern(24 * 1024 * 1024 + 5);
    QVERIFY(Server->Serve(QStringLiteral("round%1/big.bin").arg(Round), content));
    const int slot = Table->StoreJob(MakeJob(false, QString()));
    // Once part of the file has arrived the serving processes stop: the fetch
    // times out and goes on over a new connection from there.
    std::atomic<bool> stalled = false;
    // The callback stalls at a report that shows some but not all of the file. exchange() lets
    // this happen once; a second stall would also freeze the new connection that is to finish the
    // fetch.
    Sink.OnProgress = [&](const QString&, qint64 done, qint64 total) {
        if (done > 0 && done < total && !stalled.exchange(true))
            Server->StallSessions();
    };
    const RunOutcome outcome = Run(slot);
    // Makes sure the stall took place; a file that arrived without one would prove nothing about
    // resuming.
    QVERIFY(stalled);
    QCOMPARE(outcome.Kind, RunOutcomeKind::Synced);
    // Correct bytes alone could also come from a fetch begun anew, so the posted text for the
    // first resume, numbered 1, is looked for as well.
    QVERIFY2(Sink.PostedTexts().contains(QStringLiteral("尝试续传(1):") + Remote(QStringLiteral("round%1/big.bin").arg(Round))),
        qPrintable(Sink.PostedTexts().join(u'\n')));
    QVERIFY(TestFiles::Read(Local->filePath(QStringLiteral("big.bin"))) == content);
}

void SftpSyncTest::aStalledServerIsLeftWhenTheRunIsStopped()
{
    QVERIFY(Server->Serve(QStringLiteral("round%1/slow.bin").arg(Round), TestFiles::Pattern(24 * 1024 * 1024)));
    // Long enough that only the stop can end the run this early.
    Settings.Timeouts.ReplyMilliseconds = 120'000;
    // Both limits are raised, since the one second set for transfers in init() could otherwise end
    // the wait before the stop does.
    Settings.Timeouts.TransferMilliseconds = 120'000;
    const int slot = Table->StoreJob(MakeJob(false, QString()));
    const CancelTokenPtr cancel = CancelToken::Create();
    std::atomic<bool> stalled = false;
    Sink.OnProgress = [&](const QString&, qint64 done, qint64) {
        if (done > 0 && !stalled.exchange(true)) {
            Server->StallSessions();
            // Cancelled right after the stall and from within the run's own callback, so the run
            // has to end while the server is silent.
            cancel->Cancel();
        }
    };
    const RunOutcome outcome = Run(slot, cancel);
    QVERIFY(stalled);
    QCOMPARE(outcome.Kind, RunOutcomeKind::Stopped);
}

void SftpSyncTest::filesMoveOverSeveralConnectionsAtOnce()
{
    constexpr int Files = 12;
    for (int index = 0; index < Files; ++index) {
        // Each file is exactly 512 KiB, as mid() cuts off the extra bytes again. They differ in
        // where they start in the pattern, so a mix-up shows in the content, not in the size.
        QVERIFY(Server->Serve(QStringLiteral("round%1/many/f%2.bin").arg(Round).arg(index),
            TestFiles::Pattern(512 * 1024 + index).mid(index)));
    }
    Settings.TransferConnections = 4;
    const int slot = Table->StoreJob(MakeJob(false, QStringLiteral("many")));
    const qsizetype logged = Server->Log().size();
    const RunOutcome outcome = Run(slot);
    QCOMPARE(outcome.Kind, RunOutcomeKind::Synced);
    QCOMPARE(outcome.SyncedCount, Files);
    for (int index = 0; index < Files; ++index) {
        QVERIFY(TestFiles::Read(Local->filePath(QStringLiteral("f%1.bin").arg(index)))
            == TestFiles::Pattern(512 * 1024 + index).mid(index));
    }
    // The walk's session and the further ones, each logged in on its own.
    QVERIFY(Server->Log().mid(logged).count(QStringLiteral("Accepted password for ")) > 1);
}

void SftpSyncTest::anUnknownHostKeyFailsTheLoginNamingTheKey()
{
    SyncJob job = MakeJob(false, QString());
    // With the pin gone and no known_hosts file under HOME, nothing vouches for the server's key.
    job.SSHHostKey.clear();
    const int slot = Table->StoreJob(job);
    const qsizetype logged = Server->Log().size();
    const RunOutcome outcome = Run(slot);
    QCOMPARE(outcome.Kind, RunOutcomeKind::LoginFailed);
    QVERIFY2(outcome.Detail.contains(Server->HostKeyFingerprint()), qPrintable(outcome.Detail));
    // Waits until the session's end is logged, so that the missing login request checked next is
    // not just a log line still to come.
    QTRY_VERIFY(Server->Log().mid(logged).contains(QStringLiteral("Disconnected from")));
    QVERIFY(!Server->Log().mid(logged).contains(QStringLiteral("userauth-request")));
}

QTEST_GUILESS_MAIN(SftpSyncTest)
#include "tst_SftpSync.moc"
