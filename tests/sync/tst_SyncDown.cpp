/*
 * Runs whole download jobs against a scripted FTP server and checks what reaches the local folder.
 * A typical test writes remote files or hands the server canned listings and faults, starts the
 * server, adds a job and runs its slot. It then compares the text Run returns, the progress texts
 * gathered by the bench's Sink, the structured LastOutcome, the commands the server received and
 * the files on disk. The server's options are filled in before StartServer, and the job is added
 * after it. Many tests run the same slot twice, because a correct first run must leave nothing for
 * the second to do.
 */
#include "support/SyncTestBench.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <cerrno>
#include <cstring>

#include <csignal>
#include <sys/resource.h>

namespace {

// Both texts are compared whole with what Run returns, so a change of wording or punctuation in
// the program has to be made here too. The first says that no differing file needs syncing, the
// second that a network error came up during the sync.
const QString NoDifferences = QStringLiteral("无差异文件需要同步。");
const QString NetworkTrouble = QStringLiteral("同步过程中,出现网络错误");

// Gives the complete result text of a run without failures. Run appends failed files or cut loops
// to the same sentence, so comparing for equality with Synced(5) also proves that nothing was
// appended. Tests that expect failures check the beginning of the text with startsWith instead.
QString Synced(int count)
{
    return QStringLiteral("本次同步了(%1)个文件").arg(count);
}

// Listings show whole minutes, and so does every time a fetch sets.
QDateTime ToSecond(const QDateTime& time)
{
    // Only the part below a second is dropped: 09:30:41.750 becomes 09:30:41.000. The date and
    // clock are put together again as local time, so the argument must already be a local time, or
    // the result would name another moment.
    const QTime clock = time.time();
    return QDateTime(time.date(), QTime(clock.hour(), clock.minute(), clock.second()), Qt::LocalTime);
}

} // namespace

// Qt Test runs the private slots as tests in the order they are declared. A slot whose name ends
// in _data is no test itself: it fills the table for the slot of the same name, which then runs
// once for each row. Renaming one of the two without the other breaks that link.
class SyncDownTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void firstRunFetchesTheTreeAndTheSecondFindsNothing();
    void fileIsFetchedWhenMissingNewerOrOfAnotherSize_data();
    void fileIsFetchedWhenMissingNewerOrOfAnotherSize();
    void brokenFetchResumesAtTheLocalLength();
    void refusedRestartFetchesTheWholeFileAfresh();
    void fetchFromAListOnlyServerKeepsTheSecondsOfItsTime_data();
    void fetchFromAListOnlyServerKeepsTheSecondsOfItsTime();
    void threeFailedAttemptsWithAWorkingReconnectAreAFailedFile();
    void threeFailedAttemptsWithAFailedReconnectAreANetworkError();
    void serverLostForGoodAfterTwoFilesIsANetworkError();
    void stalledTransferEndsEachAttemptAtTheTimeout();
    void fullDiskEndsTheFetchAndTheNextRunCompletesIt();
    void failedFetchLeavesTheOldCopyAsItWas_data();
    void failedFetchLeavesTheOldCopyAsItWas();
    void partialFileOfAnEarlierRunIsResumedOnlyForTheSameRemoteFile_data();
    void partialFileOfAnEarlierRunIsResumedOnlyForTheSameRemoteFile();
    void fileJobFetchesItsOneFileIntoItsFolder();
    void fileJobSavesUnderItsLocalLocationsName_data();
    void fileJobSavesUnderItsLocalLocationsName();
    void localLocationWithMissingParentsIsCreated();
    void namesThatWouldLeaveTheLocalFolderAreFailedFiles();
    void namesWithABackslashArriveUnderTheirName();
    void linkedDirectoryIsWalkedAsADirectory();
    void endlessTreeEndsAtTheDepthLimit();
    void linksThatLoopAreNotEntered();
    void loopTheServerHidesIsCutAfterOneExtraLevel_data();
    void loopTheServerHidesIsCutAfterOneExtraLevel();
    void linkThatMlstDescribesIsKnownByWhereItLeads();
    void leadingSpacesOfANameAreKept();
    void namesTheCodePageCannotDecodeArriveApartAndAreFoundAgain_data();
    void namesTheCodePageCannotDecodeArriveApartAndAreFoundAgain();
    void walkBeyondTheRunsBoundIsAFailure();

private:
    // Holds the folders, server, settings, sink and last outcome that the current test works on.
    // It is replaced before each test and each data row, so no test may count on files or settings
    // of an earlier one.
    std::unique_ptr<SyncTestBench> Bench;
};

void SyncDownTest::init()
{
    // Qt Test calls init before every test function and every data row. The new bench is built
    // before the assignment destroys the old one, so for a moment both exist.
    Bench = std::make_unique<SyncTestBench>();
    // A check that fails in init makes Qt Test skip the test function, so the tests can use Bench
    // without checking it again.
    QVERIFY(Bench->IsValid());
}

void SyncDownTest::firstRunFetchesTheTreeAndTheSecondFindsNothing()
{
    // The names and sizes cover a non-ASCII name, a file of 300,000 bytes and two levels of
    // subfolders. The keys serve as relative paths on both sides, which lets one loop write the
    // files and another check them.
    const QMap<QString, QByteArray> files {
        {QStringLiteral("a.txt"), "alpha"},
        {QStringLiteral("数据.txt"), "中文"},
        {QStringLiteral("big.bin"), TestFiles::Pattern(300'000)},
        {QStringLiteral("sub/b.txt"), "beta"},
        {QStringLiteral("sub/deeper/c.txt"), "gamma"},
    };
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        QVERIFY(TestFiles::Write(Bench->RemotePath(it.key()), it.value()));
    // An empty folder has to arrive too, though it counts for nothing: the result below stays at
    // five files.
    QVERIFY(QDir(Bench->Remote->path()).mkdir(QStringLiteral("empty")));
    QVERIFY(Bench->StartServer());
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/"), Bench->LocalPath(QStringLiteral("mirror"))));

    QCOMPARE(Bench->Run(slot), Synced(5));
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString local = Bench->LocalPath(QStringLiteral("mirror/") + it.key());
        // A failure here names the file. Comparing with QCOMPARE would print the contents instead,
        // which says little for 300,000 bytes.
        QVERIFY2(TestFiles::Read(local) == it.value(), qPrintable(local));
        // The remote file was written just now and may carry fractions of a second that the local
        // copy does not get, so the expected time is cut to whole seconds first.
        QCOMPARE(TestFiles::Modified(local), ToSecond(TestFiles::Modified(Bench->RemotePath(it.key()))));
    }
    QVERIFY(QFileInfo(Bench->LocalPath(QStringLiteral("mirror/empty"))).isDir());

    // A directory's files come before its subdirectories, level by level.
    const QStringList posted = Bench->Sink.PostedTexts();
    QCOMPARE(posted.mid(0, 2), (QStringList {QStringLiteral("Connect To Server"), QStringLiteral("Scanning.Directory")}));
    // Seven is the two opening texts plus one for each of the five files. The folders, the empty
    // one included, post nothing of their own.
    QCOMPARE(posted.size(), 7);
    // indexOf gives -1 for a text that was not posted, so the lower bound of 2 also catches a
    // missing name. The order among these three is left open, since it depends on the server's
    // listing.
    for (const QString& top : {QStringLiteral("a.txt"), QStringLiteral("数据.txt"), QStringLiteral("big.bin")})
        QVERIFY(posted.indexOf(top) >= 2 && posted.indexOf(top) < posted.indexOf(QStringLiteral("b.txt")));
    QVERIFY(posted.indexOf(QStringLiteral("b.txt")) < posted.indexOf(QStringLiteral("c.txt")));

    // Without this the texts of the first run would still be in the sink, and the exact comparison
    // after the second run would fail.
    Bench->Sink.Clear();
    QCOMPARE(Bench->Run(slot), NoDifferences);
    QCOMPARE(Bench->Sink.PostedTexts(), (QStringList {QStringLiteral("Connect To Server"), QStringLiteral("Scanning.Directory")}));
}

void SyncDownTest::fileIsFetchedWhenMissingNewerOrOfAnotherSize_data()
{
    QTest::addColumn<QByteArray>("local");
    // A positive number makes the local copy newer than the remote file, a negative one makes it
    // older. With -3600 and a remote time of 10:00 the local copy is from 09:00 and has to be
    // replaced.
    QTest::addColumn<int>("localMinusRemoteSeconds");
    QTest::addColumn<bool>("fetched");
    // An empty local content stands for no local file at all: the test then writes none, and the
    // seconds have no effect.
    QTest::newRow("missing") << QByteArray() << 0 << true;
    QTest::newRow("same size, remote older") << QByteArray("LOCAL") << 3600 << false;
    QTest::newRow("same size, same time") << QByteArray("LOCAL") << 0 << false;
    QTest::newRow("same size, remote newer") << QByteArray("LOCAL") << -3600 << true;
    // "LONGER LOCAL" has 12 bytes against the 5 of the remote "REMOT". The difference in size
    // alone leads to a fetch, even though the local copy is an hour newer. The rows with "LOCAL"
    // have 5 bytes on both sides and so leave the choice to the time.
    QTest::newRow("other size, remote older") << QByteArray("LONGER LOCAL") << 3600 << true;
}

void SyncDownTest::fileIsFetchedWhenMissingNewerOrOfAnotherSize()
{
    QFETCH(QByteArray, local);
    QFETCH(int, localMinusRemoteSeconds);
    QFETCH(bool, fetched);
    // Two days back keeps the local time in the past even in the rows that add an hour, and a
    // clock time without seconds loses nothing in a listing that shows only minutes.
    const QDateTime remoteTime = QDateTime(QDate::currentDate().addDays(-2), QTime(10, 0), Qt::LocalTime);
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("f.txt")), "REMOT"));
    QVERIFY(TestFiles::SetModified(Bench->RemotePath(QStringLiteral("f.txt")), remoteTime));
    const QString localPath = Bench->LocalPath(QStringLiteral("f.txt"));
    if (!local.isEmpty()) {
        QVERIFY(TestFiles::Write(localPath, local));
        QVERIFY(TestFiles::SetModified(localPath, remoteTime.addSecs(localMinusRemoteSeconds)));
    }
    QVERIFY(Bench->StartServer());
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/"), Bench->Local->path()));

    QCOMPARE(Bench->Run(slot), fetched ? Synced(1) : NoDifferences);
    QCOMPARE(Bench->Sink.PostedTexts().contains(QStringLiteral("f.txt")), fetched);
    // A file that was not fetched must still hold its old bytes. This tells a real skip from a
    // fetch that was merely left out of the count.
    QCOMPARE(TestFiles::Read(localPath), fetched ? QByteArray("REMOT") : local);
    if (fetched)
        QCOMPARE(TestFiles::Modified(localPath), remoteTime);
}

void SyncDownTest::brokenFetchResumesAtTheLocalLength()
{
    const QByteArray content = TestFiles::Pattern(300'000);
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("big.bin")), content));
    FtpTestServer::Options options = Bench->ServerOptions();
    // The first download breaks off after 1,000 bytes and later ones go through. The empty last
    // entry of the inner braces names no particular file.
    options.BrokenDownloads = FtpTestServer::BrokenDownload {{1000, 1, {}}, false};
    QVERIFY(Bench->StartServer(options));
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/"), Bench->Local->path()));

    QCOMPARE(Bench->Run(slot), Synced(1));
    QVERIFY(Bench->Sink.PostedTexts().contains(QStringLiteral("尝试续传(1):/big.bin")));
    // The number in front of a received command is the connection it came in on. The broken
    // transfer led to a new login, so the resumed fetch is on connection 2, and 1000 is the length
    // already stored locally.
    QVERIFY(Bench->Server.ReceivedCommands().contains(QStringLiteral("2 REST 1000")));
    QVERIFY(TestFiles::Read(Bench->LocalPath(QStringLiteral("big.bin"))) == content);
}

void SyncDownTest::refusedRestartFetchesTheWholeFileAfresh()
{
    const QByteArray content = TestFiles::Pattern(300'000);
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("big.bin")), content));
    FtpTestServer::Options options = Bench->ServerOptions();
    options.BrokenDownloads = FtpTestServer::BrokenDownload {{1000, 1, {}}, false};
    // The server answers REST with a refusal, so the 1,000 bytes already stored cannot be
    // continued. The fetch has to begin again at byte 0 and must not append to them.
    options.RefusedCommands = {QStringLiteral("REST")};
    QVERIFY(Bench->StartServer(options));
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/"), Bench->Local->path()));

    QCOMPARE(Bench->Run(slot), Synced(1));
    QVERIFY(Bench->Server.ReceivedCommands().contains(QStringLiteral("2 REST 1000")));
    // Had the refused restart been taken for accepted, the file would hold 1,000 bytes twice.
    QVERIFY(TestFiles::Read(Bench->LocalPath(QStringLiteral("big.bin"))) == content);
}

void SyncDownTest::fetchFromAListOnlyServerKeepsTheSecondsOfItsTime_data()
{
    // Holds the commands the server refuses. The rows take the fetch through different openings of
    // the data connection and through both outcomes of a restart, since the file's time has to
    // survive each of these paths.
    QTest::addColumn<QStringList>("refused");
    QTest::addColumn<bool>("broken"); // the first fetch breaks off after 1,000 bytes
    QTest::newRow("EPSV") << QStringList() << false;
    QTest::newRow("EPSV refused, PASV") << QStringList {QStringLiteral("EPSV")} << false;
    QTest::newRow("broken, resumed") << QStringList() << true;
    QTest::newRow("broken, restart refused") << QStringList {QStringLiteral("REST")} << true;
}

void SyncDownTest::fetchFromAListOnlyServerKeepsTheSecondsOfItsTime()
{
    QFETCH(QStringList, refused);
    QFETCH(bool, broken);
    // Seconds that only MDTM tells, in folders the listing shows one after another.
    const QDateTime changed(QDate::currentDate().addDays(-3), QTime(9, 30, 41), Qt::LocalTime);
    const QMap<QString, QByteArray> files {
        {QStringLiteral("big.bin"), TestFiles::Pattern(300'000)},
        {QStringLiteral("sub/a.txt"), "a"},
        {QStringLiteral("sub/deeper/b.txt"), "b"},
        {QStringLiteral("sub2/c.txt"), "c"},
    };
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QVERIFY(TestFiles::Write(Bench->RemotePath(it.key()), it.value()));
        QVERIFY(TestFiles::SetModified(Bench->RemotePath(it.key()), changed));
    }
    FtpTestServer::Options options = Bench->ServerOptions();
    options.WithoutMlst = true;
    options.RefusedCommands = refused;
    // Here the fault is tied to big.bin, so it cannot be used up by one of the small files,
    // whatever order they are fetched in.
    if (broken)
        options.BrokenDownloads = FtpTestServer::BrokenDownload {{1000, 1, QStringLiteral("big.bin")}, false};
    QVERIFY(Bench->StartServer(options));
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/"), Bench->Local->path()));

    QCOMPARE(Bench->Run(slot), Synced(int(files.size())));
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QVERIFY2(TestFiles::Read(Bench->LocalPath(it.key())) == it.value(), qPrintable(it.key()));
        QCOMPARE(TestFiles::Modified(Bench->LocalPath(it.key())), changed);
    }
    // The listing may show 09:30 where the local copy has 09:30:41. The remote file then looks no
    // newer than the copy, and the second run must leave it alone.
    QCOMPARE(Bench->Run(slot), NoDifferences);
}

void SyncDownTest::threeFailedAttemptsWithAWorkingReconnectAreAFailedFile()
{
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("big.bin")), TestFiles::Pattern(300'000)));
    FtpTestServer::Options options = Bench->ServerOptions();
    // With Every the fault never runs out, so each attempt gets 1,000 bytes further at most and
    // the 300,000 bytes cannot arrive within the three attempts a run gives a file.
    options.BrokenDownloads = FtpTestServer::BrokenDownload {{1000, FtpTestServer::Every, {}}, false};
    QVERIFY(Bench->StartServer(options));
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/"), Bench->Local->path()));

    // The file did not arrive: the run says so, though the server stayed in reach.
    const QString result = Bench->Run(slot);
    QVERIFY2(result.startsWith(QStringLiteral("本次同步了(0)个文件,失败(1)个:/big.bin")), qPrintable(result));
    // The text with number N follows failed attempt N. All three are therefore posted, the last
    // one too, although no fourth attempt comes after it.
    const QStringList posted = Bench->Sink.PostedTexts();
    for (int attempt = 1; attempt <= 3; ++attempt)
        QVERIFY(posted.contains(QStringLiteral("尝试续传(%1):/big.bin").arg(attempt)));
    QVERIFY(posted.filter(QStringLiteral("传输失败:")).isEmpty());
    // The kind alone does not tell success: it is NothingToDo because no file was synced, while
    // the failed file stands in Failures and makes Succeeded() false. Code that reads an outcome
    // has to look at both.
    QCOMPARE(Bench->LastOutcome.Kind, RunOutcomeKind::NothingToDo);
    QCOMPARE(Bench->LastOutcome.SyncedCount, 0);
    QCOMPARE(Bench->LastOutcome.Failures.size(), 1);
    QCOMPARE(Bench->LastOutcome.Failures[0].Path, QStringLiteral("/big.bin"));
    QVERIFY(!Bench->LastOutcome.Succeeded());
}

void SyncDownTest::threeFailedAttemptsWithAFailedReconnectAreANetworkError()
{
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("big.bin")), TestFiles::Pattern(300'000)));
    FtpTestServer::Options options = Bench->ServerOptions();
    options.BrokenDownloads = FtpTestServer::BrokenDownload {{1000, FtpTestServer::Every, {}}, false};
    options.MaxLogins = 3; // the run's own and two reconnects; the third is refused
    QVERIFY(Bench->StartServer(options));
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/"), Bench->Local->path()));

    QCOMPARE(Bench->Run(slot), NetworkTrouble);
    // The failure text for the file is the last one posted, so nothing more is tried once the
    // reconnect has failed. In the test before this one, where every reconnect works, that text
    // must not appear at all.
    QCOMPARE(Bench->Sink.PostedTexts().last(), QStringLiteral("传输失败:/big.bin"));
    QCOMPARE(Bench->LastOutcome.Kind, RunOutcomeKind::NetworkError);
    QCOMPARE(Bench->LastOutcome.Failures.size(), 1);
}

void SyncDownTest::serverLostForGoodAfterTwoFilesIsANetworkError()
{
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        QVERIFY(TestFiles::Write(Bench->RemotePath(QString::fromLatin1(name)), name));
    FtpTestServer::Options options = Bench->ServerOptions();
    // The control connection is dropped at the third RETR, and with a single login allowed the run
    // cannot come back. Two files have arrived by then.
    options.DroppedControl = FtpTestServer::DroppedCommand {QStringLiteral("RETR"), 3};
    options.MaxLogins = 1;
    QVERIFY(Bench->StartServer(options));
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/"), Bench->Local->path()));

    QCOMPARE(Bench->Run(slot), NetworkTrouble);
    // A network error does not wipe out what was done before it: the two files stay counted and
    // stay on disk. Which two they are depends on the server's listing order, so only their number
    // is checked.
    QCOMPARE(Bench->LastOutcome.SyncedCount, 2);
    QCOMPARE(QDir(Bench->Local->path()).entryList(QDir::Files).size(), 2);
}

void SyncDownTest::stalledTransferEndsEachAttemptAtTheTimeout()
{
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("big.bin")), TestFiles::Pattern(300'000)));
    FtpTestServer::Options options = Bench->ServerOptions();
    // A stalled download stops sending after 1,000 bytes, but the connection stays open. Only the
    // client's own timeout can end such an attempt, so this test waits through two of them.
    options.StalledDownloads = FtpTestServer::TransferFault {1000, 2, {}};
    QVERIFY(Bench->StartServer(options));
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/"), Bench->Local->path()));

    // Two attempts stall and time out; the third, resumed, completes the file.
    QCOMPARE(Bench->Run(slot), Synced(1));
    const QStringList posted = Bench->Sink.PostedTexts();
    QVERIFY(posted.contains(QStringLiteral("尝试续传(2):/big.bin")));
    QVERIFY(!posted.contains(QStringLiteral("尝试续传(3):/big.bin")));
    QVERIFY(TestFiles::Read(Bench->LocalPath(QStringLiteral("big.bin"))) == TestFiles::Pattern(300'000));
}

void SyncDownTest::fullDiskEndsTheFetchAndTheNextRunCompletesIt()
{
    const QByteArray content = TestFiles::Pattern(300'000);
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("big.bin")), content));
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("small.txt")), "small"));
    QVERIFY(Bench->StartServer());
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/"), Bench->Local->path()));

    // A file-size limit on this process stands in for a disk that fills up:
    // writes past it fail as they would with no space left.
    rlimit saved {};
    // The old limit is kept so that it can be put back. Only the soft limit, rlim_cur, is lowered
    // later, because a process without privileges could not raise a lowered hard limit again.
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails with EFBIG instead, and the code under test sees an ordinary write
    // error.
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit tight = saved;
    tight.rlim_cur = 100'000;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &tight), 0);
    const QString result = Bench->Run(slot);
    // Limit and handler are restored before the first check of the result. A failed QVERIFY2
    // returns from the function at once, and the tight limit would then stay in force for all
    // later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);

    // The file that did not fit is a failure of the run, with the disk's reason.
    QVERIFY2(result.startsWith(QStringLiteral("本次同步了(1)个文件,失败(1)个:/big.bin 无法写入本地文件:")), qPrintable(result));
    QVERIFY2(result.contains(QString::fromLocal8Bit(std::strerror(EFBIG))), qPrintable(result));
    QCOMPARE(TestFiles::Read(Bench->LocalPath(QStringLiteral("small.txt"))), QByteArray("small"));
    // This also holds when there is no big.bin, since QFileInfo::size() is 0 for a missing file.
    // What it rules out is a local file larger than the limit let through.
    QVERIFY(QFileInfo(Bench->LocalPath(QStringLiteral("big.bin"))).size() <= 100'000);
    QVERIFY(Bench->Sink.PostedTexts().contains(QStringLiteral("尝试续传(1):/big.bin")));

    // The count is 1 because small.txt arrived in the first run and already matches. Only big.bin
    // is left to fetch, now with the old limit back in place.
    QCOMPARE(Bench->Run(slot), Synced(1));
    QVERIFY(TestFiles::Read(Bench->LocalPath(QStringLiteral("big.bin"))) == content);
}

void SyncDownTest::failedFetchLeavesTheOldCopyAsItWas_data()
{
    // The name of the fault picks the server option or the disk limit in the test. The reason is
    // the text that has to follow the file's path in the result, so the rows also prove that the
    // causes are told apart.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");
    QTest::newRow("RETR answered 550") << "550" << "无法读取远程文件:";
    QTest::newRow("every transfer broken") << "broken" << "传输中断:";
    QTest::newRow("shorter than listed") << "short" << "传输不完整:";
    QTest::newRow("longer than listed") << "long" << "传输超出列出的大小:";
    QTest::newRow("full disk") << "disk" << "无法写入本地文件:";
}

void SyncDownTest::failedFetchLeavesTheOldCopyAsItWas()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    const QByteArray content = TestFiles::Pattern(300'000);
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("f.bin")), content));
    const QString localPath = Bench->LocalPath(QStringLiteral("f.bin"));
    // The old copy is from 2019 and has 12 bytes, so it differs from the remote file in both time
    // and size. That makes the run attempt the fetch in every row.
    const QDateTime oldTime = QDateTime(QDate(2019, 5, 4), QTime(3, 2, 1), Qt::LocalTime);
    QVERIFY(TestFiles::Write(localPath, "THE OLD COPY"));
    QVERIFY(TestFiles::SetModified(localPath, oldTime));
    FtpTestServer::Options options = Bench->ServerOptions();
    const auto listing = [](qint64 size) -> QByteArray {
        return QByteArray("-rw-r--r--   1 user     users  ") + QByteArray::number(size) + " Jan 01  2020 f.bin\r\n";
    };
    if (fault == QLatin1String("550"))
        options.FailedRetrs = 3;
    else if (fault == QLatin1String("broken"))
        options.BrokenDownloads = FtpTestServer::BrokenDownload {{1000, FtpTestServer::Every, {}}, false};
    else if (fault == QLatin1String("short"))
        options.CannedListings.insert(QStringLiteral("/"), listing(content.size() + 1));
    else if (fault == QLatin1String("long"))
        options.CannedListings.insert(QStringLiteral("/"), listing(content.size() - 1));
    QVERIFY(Bench->StartServer(options));
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/"), Bench->Local->path()));

    rlimit saved {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The signal is ignored in every row, though only "disk" lowers the limit. That way the two
    // restoring calls after the run need no condition; in the other rows they merely set what is
    // already in force.
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    if (fault == QLatin1String("disk")) {
        rlimit tight = saved;
        tight.rlim_cur = 100'000;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &tight), 0);
    }
    const QString result = Bench->Run(slot);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);

    QVERIFY2(result.startsWith(QStringLiteral("本次同步了(0)个文件,失败(1)个:/f.bin ") + reason), qPrintable(result));
    // Content and time both have to be the old ones. A fetch that wrote straight into f.bin would
    // have destroyed the 12 bytes before it failed.
    QCOMPARE(TestFiles::Read(localPath), QByteArray("THE OLD COPY"));
    QCOMPARE(TestFiles::Modified(localPath), oldTime);
    // The next run tries the file again.
    Bench->Sink.Clear();
    // The result is not checked, since in some rows the fault is still there and in others it is
    // gone. What matters is that f.bin is posted again, so the failure was not taken for a
    // finished file.
    Bench->Run(slot);
    QVERIFY(Bench->Sink.PostedTexts().contains(QStringLiteral("f.bin")));
}

void SyncDownTest::partialFileOfAnEarlierRunIsResumedOnlyForTheSameRemoteFile_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("unchanged") << QString();
    QTest::newRow("other time") << "time";
    QTest::newRow("other size") << "size";
}

void SyncDownTest::partialFileOfAnEarlierRunIsResumedOnlyForTheSameRemoteFile()
{
    QFETCH(QString, change);
    const QString remotePath = Bench->RemotePath(QStringLiteral("big.bin"));
    QByteArray content = TestFiles::Pattern(300'000);
    QVERIFY(TestFiles::Write(remotePath, content));
    const QDateTime listed = QDateTime(QDate(2021, 2, 3), QTime(0, 0), Qt::LocalTime);
    // Midnight of an old day is the same moment whether a listing shows the time or, as is usual
    // for old files, only the date.
    QVERIFY(TestFiles::SetModified(remotePath, listed));
    FtpTestServer::Options options = Bench->ServerOptions();
    // Each of the first run's three attempts gets 1,000 bytes further.
    options.BrokenDownloads = FtpTestServer::BrokenDownload {{1000, 3, {}}, false};
    QVERIFY(Bench->StartServer(options));
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/"), Bench->Local->path()));
    QVERIFY(Bench->Run(slot).startsWith(QStringLiteral("本次同步了(0)个文件,失败(1)个:/big.bin")));
    // After the failed run nothing may stand under the real name, although 3,000 bytes have been
    // received. Otherwise a partial file could be mistaken for a complete one.
    QVERIFY(!QFileInfo::exists(Bench->LocalPath(QStringLiteral("big.bin"))));
    // The lengths grow by 1,000 with each attempt: the first starts at 0, the second at 1000 and
    // the third, on connection 3, at 2000. That leaves 3,000 bytes for the next run.
    QVERIFY(Bench->Server.ReceivedCommands().contains(QStringLiteral("3 REST 2000")));

    if (change == QLatin1String("size"))
        content = TestFiles::Pattern(300'001);
    if (!change.isEmpty()) {
        // Bytes 100 to 599 become "X" and the length stays the same. They lie within the 3,000
        // bytes kept from the first run, so resuming onto those would leave old bytes in the file
        // and fail the content check at the end.
        QVERIFY(TestFiles::Write(remotePath, content.mid(0, 100) + QByteArray(500, 'X') + content.mid(600)));
        content = TestFiles::Read(remotePath);
        // Writing the file gave it the current time. The "size" row puts the listed time back so
        // that only the size differs; the "time" row moves it one day on and keeps the size.
        QVERIFY(TestFiles::SetModified(remotePath, change == QLatin1String("time") ? listed.addDays(1) : listed));
    }
    QCOMPARE(Bench->Run(slot), Synced(1));
    // The first run reconnected after each of its attempts: the second run is connection 5.
    const QStringList restarts = Bench->Server.ReceivedCommands().filter(QRegularExpression(QStringLiteral("^5 REST ")));
    // An unchanged file is resumed at 3000. After a change of time or size no REST may be sent at
    // all, because the kept bytes belong to another state of the file.
    QCOMPARE(restarts, change.isEmpty() ? QStringList {QStringLiteral("5 REST 3000")} : QStringList());
    QVERIFY(TestFiles::Read(Bench->LocalPath(QStringLiteral("big.bin"))) == content);
    // Hidden entries are listed as well, so a partial file left behind under a hidden name would
    // fail the test.
    QCOMPARE(QDir(Bench->Local->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList {QStringLiteral("big.bin")});
}

void SyncDownTest::fileJobFetchesItsOneFileIntoItsFolder()
{
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("pub/a.zip")), "zip"));
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("pub/other.zip")), "other"));
    QVERIFY(Bench->StartServer());
    SyncJob job = Bench->MakeJob(false, QStringLiteral("/pub/a.zip"), {});
    job.IsFile = true;
    // For a job with IsFile set, LocalDir holds the full path of the target file, not a folder.
    // The folder "dl" does not exist yet and has to be created by the run.
    job.LocalDir = Bench->LocalPath(QStringLiteral("dl/a.zip"));
    const int slot = Bench->AddJob(job);

    QCOMPARE(Bench->Run(slot), Synced(1));
    QCOMPARE(TestFiles::Read(Bench->LocalPath(QStringLiteral("dl/a.zip"))), QByteArray("zip"));
    // other.zip lies beside the wanted file on the server and must not come along.
    QCOMPARE(QDir(Bench->LocalPath(QStringLiteral("dl"))).entryList(QDir::Files), QStringList {QStringLiteral("a.zip")});
    QCOMPARE(Bench->Run(slot), NoDifferences);
}

void SyncDownTest::fileJobSavesUnderItsLocalLocationsName_data()
{
    QTest::addColumn<QString>("location");
    QTest::newRow("another name") << "dl/copy.bin";
    QTest::newRow("another name in missing folders") << "new/deeper/dl/copy.bin";
    // Without an extension "dl/a" could be taken for a folder, and the file would then end up as
    // "dl/a/a.zip". The last part of the location has to be used as the file's name in any case.
    QTest::newRow("a name without extension") << "dl/a";
}

void SyncDownTest::fileJobSavesUnderItsLocalLocationsName()
{
    QFETCH(QString, location);
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("pub/a.zip")), "zip"));
    QVERIFY(Bench->StartServer());
    SyncJob job = Bench->MakeJob(false, QStringLiteral("/pub/a.zip"), {});
    job.IsFile = true;
    job.LocalDir = Bench->LocalPath(location);
    const int slot = Bench->AddJob(job);

    QCOMPARE(Bench->Run(slot), Synced(1));
    QCOMPARE(TestFiles::Read(job.LocalDir), QByteArray("zip"));
    const QFileInfo target(job.LocalDir);
    // The folder may hold the target alone: no second copy under the remote name a.zip and no
    // hidden leftover of the transfer.
    QCOMPARE(target.dir().entryList(QDir::Files | QDir::Hidden), QStringList {target.fileName()});
    QCOMPARE(Bench->Run(slot), NoDifferences);
}

void SyncDownTest::localLocationWithMissingParentsIsCreated()
{
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("a.txt")), "a"));
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("sub/b.txt")), "b"));
    QVERIFY(Bench->StartServer());
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/"), Bench->LocalPath(QStringLiteral("x/y/z"))));

    QCOMPARE(Bench->Run(slot), Synced(2));
    QCOMPARE(TestFiles::Read(Bench->LocalPath(QStringLiteral("x/y/z/a.txt"))), QByteArray("a"));
    QCOMPARE(TestFiles::Read(Bench->LocalPath(QStringLiteral("x/y/z/sub/b.txt"))), QByteArray("b"));
}

void SyncDownTest::namesThatWouldLeaveTheLocalFolderAreFailedFiles()
{
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("ok.txt")), "ok"));
    FtpTestServer::Options options = Bench->ServerOptions();
    // The two folder entries "." and ".." are ordinary in a listing and are passed over without a
    // failure. The three file names after them are refused, each with a reason. ok.txt is listed
    // with 2 bytes, which matches the content written above, so it is the one file that is synced.
    options.CannedListings.insert(QStringLiteral("/"),
        "drwxr-xr-x   2 user     users        4096 Jan 01  2020 .\r\n"
        "drwxr-xr-x   2 user     users        4096 Jan 01  2020 ..\r\n"
        "-rw-r--r--   1 user     users           2 Jan 01  2020 ..\r\n"
        "-rw-r--r--   1 user     users           2 Jan 01  2020 ../escape.txt\r\n"
        "-rw-r--r--   1 user     users           2 Jan 01  2020 .ok.txt.tarnwell-part\r\n"
        "-rw-r--r--   1 user     users           2 Jan 01  2020 ok.txt\r\n");
    QVERIFY(Bench->StartServer(options));
    // The job's target is one level below the bench's local folder. A file that got out through
    // "../" would land in that outer folder, where the walk at the end of the test would find it.
    const QString target = Bench->LocalPath(QStringLiteral("inside"));
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/"), target));

    const QString result = Bench->Run(slot);
    QVERIFY2(result.startsWith(QStringLiteral("本次同步了(1)个文件,失败(3)个:")), qPrintable(result));
    QStringList failed;
    for (const FailedTransfer& failure : std::as_const(Bench->LastOutcome.Failures)) {
        QVERIFY(!failure.Reason.isEmpty());
        failed.append(failure.Path);
    }
    // The order in which failures are recorded is not part of the check, so the paths are sorted
    // before the comparison.
    failed.sort();
    QCOMPARE(failed, (QStringList {QStringLiteral("/.."), QStringLiteral("/../escape.txt"), QStringLiteral("/.ok.txt.tarnwell-part")}));
    QStringList everything;
    QDirIterator walk(Bench->Local->path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (walk.hasNext())
        everything.append(QDir(Bench->Local->path()).relativeFilePath(walk.next()));
    everything.sort();
    QCOMPARE(everything, (QStringList {QStringLiteral("inside"), QStringLiteral("inside/ok.txt")}));
}

// On Linux "\\" is a character of a name like any other.
void SyncDownTest::namesWithABackslashArriveUnderTheirName()
{
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("a\\b.txt")), "a"));
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("..\\up/c.txt")), "c"));
    QVERIFY(Bench->StartServer());
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/"), Bench->Local->path()));

    QCOMPARE(Bench->Run(slot), Synced(2));
    QCOMPARE(TestFiles::Read(Bench->LocalPath(QStringLiteral("a\\b.txt"))), QByteArray("a"));
    QCOMPARE(TestFiles::Read(Bench->LocalPath(QStringLiteral("..\\up/c.txt"))), QByteArray("c"));
    QCOMPARE(Bench->Run(slot), NoDifferences);
}

void SyncDownTest::linkedDirectoryIsWalkedAsADirectory()
{
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("docs/f.txt")), "f"));
    // The link's target is relative and is resolved from the folder that holds the link. The one
    // remote file is thus reached by two paths and counted twice, and the local side gets two
    // separate copies.
    QVERIFY(QFile::link(QStringLiteral("docs"), Bench->RemotePath(QStringLiteral("docs-link"))));
    QVERIFY(Bench->StartServer());
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/"), Bench->Local->path()));

    QCOMPARE(Bench->Run(slot), Synced(2));
    QCOMPARE(TestFiles::Read(Bench->LocalPath(QStringLiteral("docs-link/f.txt"))), QByteArray("f"));
    QCOMPARE(Bench->Run(slot), NoDifferences);
}

void SyncDownTest::endlessTreeEndsAtTheDepthLimit()
{
    // Every level lists one more level below it, each of another time.
    FtpTestServer::Options options = Bench->ServerOptions();
    QString path = QStringLiteral("/");
    // The canned levels go two past the last one that may be listed, so it is the walk's own limit
    // that stops it and not a missing listing.
    for (int level = 0; level <= SyncLimits::MaxDepth + 1; ++level) {
        // The date moves on by a day at each level, from Jan 01 to Feb 01 at level 31. If the
        // listings were all alike, the check for repeated folders could cut the walk before the
        // depth limit is reached.
        const QDate day = QDate(2020, 1, 1).addDays(level);
        // The C locale keeps the month names in English, as LIST output has them, whatever the
        // language of the machine.
        options.CannedListings.insert(path,
            "drwxr-xr-x   2 user     users        4096 " + QLocale::c().toString(day, QStringLiteral("MMM dd  yyyy")).toLatin1()
                + " loop\r\n");
        // The root is "/" already, so adding to it would give "//loop" and the canned listing
        // would not be found under "/loop".
        path = (level == 0 ? QString() : path) + QStringLiteral("/loop");
    }
    QVERIFY(Bench->StartServer(options));
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/"), Bench->Local->path()));

    QCOMPARE(Bench->Run(slot), NoDifferences);
    // The root counts as the first level. With a limit of 3, for example, "/", "/loop" and
    // "/loop/loop" would be listed, and the deepest local folder would be loop/loop, which is one
    // "/loop" fewer than the limit.
    QCOMPARE(Bench->Server.ReceivedCommands().filter(QRegularExpression(QStringLiteral("^\\d+ LIST "))).size(), SyncLimits::MaxDepth);
    QString deepest = Bench->Local->path();
    for (int level = 1; level < SyncLimits::MaxDepth; ++level)
        deepest += QStringLiteral("/loop");
    QVERIFY(QFileInfo(deepest).isDir());
    QVERIFY(!QFileInfo(deepest + QStringLiteral("/loop")).exists());
}

void SyncDownTest::linksThatLoopAreNotEntered()
{
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("top.txt")), "top"));
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("tree/f.txt")), "f"));
    // "self" leads to the folder that is just being walked, and "up" to its parent. Following
    // either without a check would lead back into /tree again and again.
    QVERIFY(QFile::link(QStringLiteral("."), Bench->RemotePath(QStringLiteral("tree/self"))));
    QVERIFY(QFile::link(QStringLiteral(".."), Bench->RemotePath(QStringLiteral("tree/up"))));
    QVERIFY(Bench->StartServer());
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/tree"), Bench->Local->path()));

    // "up" leads to the root, which is not on the walk's path; its "tree" is.
    QCOMPARE(Bench->Run(slot), Synced(2));
    QStringList everything;
    QDirIterator walk(Bench->Local->path(), QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (walk.hasNext())
        everything.append(QDir(Bench->Local->path()).relativeFilePath(walk.next()));
    everything.sort();
    // Neither "self" nor "up/tree" may exist locally, not even as an empty folder: a loop has to
    // be recognised before its local folder is made.
    QCOMPARE(everything, (QStringList {QStringLiteral("f.txt"), QStringLiteral("up"), QStringLiteral("up/top.txt")}));
    QCOMPARE(Bench->Run(slot), NoDifferences);
}

// A server that shows a link to "." as a plain folder, and answers PWD in it
// with the link's path, lists the same folder again at every level.
void SyncDownTest::loopTheServerHidesIsCutAfterOneExtraLevel_data()
{
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<QStringList>("fetched");
    QTest::newRow("a link to the folder itself")
        << QByteArray("-rw-r--r--   1 user     users           2 Jan 01  2020 f.txt\r\n"
                      "drwxr-xr-x   2 user     users        4096 Jan 01  2020 self\r\n")
        << QStringList {QStringLiteral("f.txt"), QStringLiteral("self/f.txt")};
    // The expected files show how far the cut reaches. The files of /tree/self are still fetched,
    // but none of its folders is entered, so there is no self/real/g.txt even though "real" is no
    // link.
    QTest::newRow("a link beside a real folder")
        << QByteArray("-rw-r--r--   1 user     users           2 Jan 01  2020 f.txt\r\n"
                      "drwxr-xr-x   2 user     users        4096 Jan 02  2020 real\r\n"
                      "drwxr-xr-x   2 user     users        4096 Jan 01  2020 self\r\n")
        << QStringList {QStringLiteral("f.txt"), QStringLiteral("real/g.txt"), QStringLiteral("self/f.txt")};
}

void SyncDownTest::loopTheServerHidesIsCutAfterOneExtraLevel()
{
    QFETCH(QByteArray, listing);
    QFETCH(QStringList, fetched);
    FtpTestServer::Options options = Bench->ServerOptions();
    options.WithoutMlst = true;
    QString path = QStringLiteral("/tree");
    // Five levels are prepared, from /tree down to four times "self". A walk that failed to notice
    // the loop would find more files further down and miss the expected count.
    for (int level = 0; level < 5; ++level) {
        options.CannedListings.insert(path, listing);
        // Two bytes match the size of 2 in the listing. Any other length would make the fetch fail
        // as too short or too long.
        options.CannedFiles.insert(path + QStringLiteral("/f.txt"), "ff");
        options.CannedListings.insert(path + QStringLiteral("/real"),
            "-rw-r--r--   1 user     users           2 Jan 01  2020 g.txt\r\n");
        options.CannedFiles.insert(path + QStringLiteral("/real/g.txt"), "gg");
        path += QStringLiteral("/self");
    }
    QVERIFY(QDir().mkpath(Bench->RemotePath(QStringLiteral("tree/self/self/self"))));
    QVERIFY(QDir().mkpath(Bench->RemotePath(QStringLiteral("tree/real"))));
    QVERIFY(Bench->StartServer(options));
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/tree"), Bench->Local->path()));

    const QString cut = QStringLiteral("(目录循环已截断:/tree/self)");
    QCOMPARE(Bench->Run(slot), Synced(int(fetched.size())) + cut);
    // A cut loop is reported in the text and in CutLoops, but it is no failure: the run still
    // counts as a success.
    QVERIFY(Bench->LastOutcome.Succeeded());
    QCOMPARE(Bench->LastOutcome.CutLoops, QStringList {QStringLiteral("/tree/self")});
    QStringList files;
    QDirIterator walk(Bench->Local->path(), QDir::Files, QDirIterator::Subdirectories);
    while (walk.hasNext())
        files.append(QDir(Bench->Local->path()).relativeFilePath(walk.next()));
    files.sort();
    QCOMPARE(files, fetched);
    // The loop is found and reported again in the second run, while the files fetched before it
    // are recognised as unchanged.
    QCOMPARE(Bench->Run(slot), NoDifferences + cut);
}

// Pure-FTPd's MLST of a link describes the link: its unique fact is no
// identity of the folder the walk would enter, while PWD inside it is.
void SyncDownTest::linkThatMlstDescribesIsKnownByWhereItLeads()
{
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("tree/f.txt")), "f"));
    QVERIFY(QFile::link(Bench->RemotePath(QStringLiteral("tree")), Bench->RemotePath(QStringLiteral("tree/self"))));
    FtpTestServer::Options options = Bench->ServerOptions();
    options.MlstOfLinks = true;
    QVERIFY(Bench->StartServer(options));
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/tree"), Bench->Local->path()));

    QCOMPARE(Bench->Run(slot), Synced(1));
    QStringList everything;
    QDirIterator walk(Bench->Local->path(), QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (walk.hasNext())
        everything.append(QDir(Bench->Local->path()).relativeFilePath(walk.next()));
    // "self" must be missing altogether, so the link was recognised before a local folder was made
    // for it.
    QCOMPARE(everything, QStringList {QStringLiteral("f.txt")});
}

void SyncDownTest::leadingSpacesOfANameAreKept()
{
    // A listing parser that skips all blanks before the name would turn this into "lead.txt" and
    // ask the server for a file that does not exist. The folder and file in the next line test the
    // same for each part of a path.
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("  lead.txt")), "two spaces"));
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral(" dir/ inner.txt")), "one space"));
    QVERIFY(Bench->StartServer());
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/"), Bench->Local->path()));

    QCOMPARE(Bench->Run(slot), Synced(2));
    QCOMPARE(TestFiles::Read(Bench->LocalPath(QStringLiteral("  lead.txt"))), QByteArray("two spaces"));
    QCOMPARE(TestFiles::Read(Bench->LocalPath(QStringLiteral(" dir/ inner.txt"))), QByteArray("one space"));
    QCOMPARE(Bench->Run(slot), NoDifferences);
}

void SyncDownTest::namesTheCodePageCannotDecodeArriveApartAndAreFoundAgain_data()
{
    QTest::addColumn<QByteArray>("codePage");
    QTest::addColumn<bool>("withoutMlst");
    QTest::addColumn<QByteArray>("folder"); // a remote folder, its bytes
    QTest::addColumn<QList<QByteArray>>("names"); // remote files, in the folder when they start with "/"
    QTest::addColumn<QStringList>("localNames"); // where each lands, relative to the local folder

    // GBK names on a server read as UTF-8: "备份.zip", and a name one byte
    // away from it, both of which used to become "\uFFFD\uFFFD\uFFFD\uFFFD.zip";
    // a folder "文" with "中.txt" in it; a name whose "%" must not be taken
    // for an escape.
    const QList<QByteArray> gbkNames {"\xb1\xb8\xb7\xdd.zip", "\xb1\xb8\xb7\xde.zip", "/\xd6\xd0.txt", "5%\xb1.txt", "plain.txt"};
    // A byte that cannot be decoded becomes "%" and two upper-case hex digits, so different bytes
    // give different local names. In "5%\xb1.txt" the real percent sign becomes %25, giving
    // 5%25%B1.txt. The list runs parallel to the names, so the same index means the same file.
    const QStringList gbkLocal {QStringLiteral("%B1%B8%B7%DD.zip"), QStringLiteral("%B1%B8%B7%DE.zip"), QStringLiteral("%CE%C4/%D6%D0.txt"),
        QStringLiteral("5%25%B1.txt"), QStringLiteral("plain.txt")};
    // UTF-8 names on a server read as GBK: "€.txt" and "₭.txt" differ in
    // their last byte before the dot, which starts no GBK character.
    const QList<QByteArray> utf8Names {"\xe2\x82\xac.txt", "\xe2\x82\xad.txt", "/\xe2\x82\xac", "plain.txt"};
    const QStringList utf8Local {QStringLiteral(u"鈧%AC.txt"), QStringLiteral(u"鈧%AD.txt"), QStringLiteral(u"d鈧%AC/鈧%AC"),
        QStringLiteral("plain.txt")};
    // Both directions are run with both kinds of listing, which makes four rows. Names reach the
    // client through different parsers there and must still come out the same.
    for (const bool withoutMlst : {false, true}) {
        const char* listing = withoutMlst ? "LIST" : "MLSD";
        QTest::addRow("GBK bytes, UTF-8 code page, %s", listing) << QByteArray("UTF-8") << withoutMlst << QByteArray("\xce\xc4")
                                                                  << gbkNames << gbkLocal;
        QTest::addRow("UTF-8 bytes, GBK code page, %s", listing) << QByteArray("GBK") << withoutMlst << QByteArray("d\xe2\x82\xac")
                                                                  << utf8Names << utf8Local;
    }
}

void SyncDownTest::namesTheCodePageCannotDecodeArriveApartAndAreFoundAgain()
{
    QFETCH(QByteArray, codePage);
    QFETCH(bool, withoutMlst);
    QFETCH(QByteArray, folder);
    QFETCH(QList<QByteArray>, names);
    QFETCH(QStringList, localNames);
    const QString root = Bench->Remote->path();
    // The guard also runs when a QVERIFY below returns early, so the byte names are cleared before
    // the bench removes its folders. It holds root by reference, so root has to be declared before
    // it.
    const auto clear = qScopeGuard([&root] { TestFiles::ClearFolder(root); });
    QVERIFY(TestFiles::MakeFolderNamed(root, folder));
    for (qsizetype i = 0; i < names.size(); ++i) {
        // A name with a leading slash belongs in the folder: the folder's bytes are put in front,
        // and the slash becomes the separator.
        const QByteArray name = names[i].startsWith('/') ? folder + names[i] : names[i];
        // Each file holds its own index. If two names that differ in one byte were mixed up, the
        // wrong number would show it.
        QVERIFY(TestFiles::WriteNamed(root, name, "content " + QByteArray::number(i)));
    }
    FtpTestServer::Options options = Bench->ServerOptions();
    options.ByteNames = true;
    options.WithoutMlst = withoutMlst;
    QVERIFY(Bench->StartServer(options));
    Bench->Settings.CodePage = codePage;
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/"), Bench->Local->path()));

    QCOMPARE(Bench->Run(slot), Synced(int(names.size())));
    for (qsizetype i = 0; i < names.size(); ++i)
        QCOMPARE(TestFiles::Read(Bench->LocalPath(localNames[i])), "content " + QByteArray::number(i));
    QStringList files;
    QDirIterator walk(Bench->Local->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (walk.hasNext())
        files.append(QDir(Bench->Local->path()).relativeFilePath(walk.next()));
    files.sort();
    // Sorting comes only after the loop above, which pairs localNames with names by index. Done
    // earlier, it would compare files with the wrong contents.
    localNames.sort();
    QCOMPARE(files, localNames);
    // The next run finds each file where the first one put it.
    QCOMPARE(Bench->Run(slot), NoDifferences);
}

void SyncDownTest::walkBeyondTheRunsBoundIsAFailure()
{
    for (const char* path : {"a/1.txt", "b/2.txt", "c/3.txt", "d/4.txt"})
        QVERIFY(TestFiles::Write(Bench->RemotePath(QString::fromLatin1(path)), path));
    QVERIFY(Bench->StartServer());
    // The first number limits how many folders one run may walk, with the root counted as one of
    // them. It has to be set before the run.
    Bench->Settings.Walk = WalkLimits {3, 1'000};
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/"), Bench->Local->path()));

    // The root and two folders are within the bound; the third folder, in
    // the server's order, is past it, and so is the fourth.
    const QString result = Bench->Run(slot);
    QVERIFY2(result.startsWith(QStringLiteral("本次同步了(2)个文件,失败(1)个:/")), qPrintable(result));
    QVERIFY2(result.contains(QStringLiteral(" 超出单次同步的上限")), qPrintable(result));
    // Two folders stay unvisited, yet there is a single failure: reaching the bound is reported
    // once and not for each folder left out.
    QCOMPARE(Bench->LastOutcome.Failures.size(), 1);
    // Only the number of files is checked, because the server's listing order decides which two
    // folders are still within the bound.
    int fetched = 0;
    for (const char* path : {"a/1.txt", "b/2.txt", "c/3.txt", "d/4.txt"})
        fetched += QFileInfo::exists(Bench->LocalPath(QString::fromLatin1(path))) ? 1 : 0;
    QCOMPARE(fetched, 2);
}

// The guiless main creates a QCoreApplication, so the tests have an event loop but need no
// display. As the class with Q_OBJECT is declared in a .cpp file, its moc output is included here,
// after the declaration it depends on.
QTEST_GUILESS_MAIN(SyncDownTest)
#include "tst_SyncDown.moc"
