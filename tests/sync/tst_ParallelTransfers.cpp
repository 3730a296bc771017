#include "platform/LocalPath.h"
#include "support/ReceivedCommands.h"
#include "support/SyncTestBench.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <chrono>

// Runs that move their files over several connections to the server: every
// file arrives once, whatever the connections, the server's limits or a
// cancel in the middle.
class ParallelTransfersTest : public QObject {
    Q_OBJECT

private slots:
    // Called before each test function and data row, so logs, posted texts and connection numbers
    // start afresh.
    void init();

    void everyFileArrivesOnceOverTheConnections_data();
    void everyFileArrivesOnceOverTheConnections();
    void aSingleFileToMoveOpensAtMostTheConnectionOpenedAhead_data();
    void aSingleFileToMoveOpensAtMostTheConnectionOpenedAhead();
    void furtherConnectionLogsInWhileTheFirstListingComes();
    void walkListsALaterFolderWhileItsNextIsListedElsewhere();
    void serverTakingOneConnectionPerAddressStillGetsEveryFile_data();
    void serverTakingOneConnectionPerAddressStillGetsEveryFile();
    void brokenFetchesResumeOnTheirOwnConnection();
    void droppedConnectionsAreMadeAgain_data();
    void droppedConnectionsAreMadeAgain();
    void changesWithinTheListedMinuteAreAskedForOnEveryConnection();
    void stoppingEndsEveryConnection_data();
    void stoppingEndsEveryConnection();

private:
    // Writes the tree under root: folders, nested ones, an empty one, files of many sizes.
    static bool WriteTree(const QString& root);
    // Returns the slot of the new job, which the tests pass to Run, more than once where a second
    // run matters.
    int AddTreeJob(bool upload);

    std::unique_ptr<SyncTestBench> Bench;
};

namespace {

constexpr int TreeFolders = 4;
constexpr int FilesPerFolder = 15;
// 4 * 15 = 60 files. WriteTree has to name exactly TreeFolders folders for this to hold.
constexpr int TreeFiles = TreeFolders * FilesPerFolder;

} // namespace

void ParallelTransfersTest::init()
{
    Bench = std::make_unique<SyncTestBench>();
    QVERIFY(Bench->IsValid());
}

bool ParallelTransfersTest::WriteTree(const QString& root)
{
    // One nested folder, one name outside ASCII and one with a space, so paths have to survive
    // encoding and quoting in both directions.
    const QStringList folders {QStringLiteral("a"), QStringLiteral("b/c"), QStringLiteral("资料"), QStringLiteral("d e")};
    for (int f = 0; f < TreeFolders; ++f) {
        for (int i = 0; i < FilesPerFolder; ++i) {
            // Unique names, so each file's status text can be counted.
            const QString name = QStringLiteral("%1/f%2_%3.bin").arg(folders[f]).arg(f).arg(i);
            // Sizes spread from 0 to below 200000 bytes. File 0 of folder 0 is empty, file 7 of
            // folder 1 has 55433 + 104729 = 160162 bytes, and file 14 of folder 3 has 425053 %
            // 200000 = 25053.
            if (!TestFiles::Write(JoinLocal(root, name), TestFiles::Pattern((i * 7919 + f * 104'729) % 200'000)))
                return false;
        }
    }
    // With no file in it, this folder reaches the other side only if folders are made for their
    // own sake.
    return QDir(root).mkpath(QStringLiteral("empty"));
}

int ParallelTransfersTest::AddTreeJob(bool upload)
{
    return Bench->AddJob(Bench->MakeJob(upload, QStringLiteral("/tree"), Bench->LocalPath(QStringLiteral("tree"))));
}

void ParallelTransfersTest::everyFileArrivesOnceOverTheConnections_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<int>("connections");
    // Gives six rows, from "download over 1" to "upload over 8".
    for (const bool upload : {false, true}) {
        for (const int connections : {1, 4, 8}) {
            const QByteArray name = QByteArray(upload ? "upload" : "download") + " over " + QByteArray::number(connections);
            QTest::newRow(name.constData()) << upload << connections;
        }
    }
}

void ParallelTransfersTest::everyFileArrivesOnceOverTheConnections()
{
    QFETCH(bool, upload);
    QFETCH(int, connections);
    const QString remote = Bench->RemotePath(QStringLiteral("tree"));
    const QString local = Bench->LocalPath(QStringLiteral("tree"));
    QVERIFY(WriteTree(upload ? local : remote));
    QVERIFY(Bench->StartServer());
    Bench->Settings.TransferConnections = connections;
    const int slot = AddTreeJob(upload);

    const QString result = Bench->Run(slot);
    QVERIFY2(Bench->LastOutcome.Succeeded(), qPrintable(result));
    QCOMPARE(Bench->LastOutcome.SyncedCount, TreeFiles);
    QVERIFY(TestFiles::Tree(local) == TestFiles::Tree(remote));
    // Each file is named once, just before it moves.
    const QStringList texts = Bench->Sink.PostedTexts();
    for (const auto& [path, content] : TestFiles::Tree(upload ? local : remote).asKeyValueRange()) {
        if (content != "<folder>")
            QVERIFY2(texts.count(QFileInfo(path).fileName()) == 1, qPrintable(path));
    }
    const QStringList received = Bench->Server.ReceivedCommands();
    const QSet<QString> moving = ReceivedCommands::ConnectionsSending(received, upload ? QStringLiteral("STOR") : QStringLiteral("RETR"));
    QVERIFY2(moving.size() <= connections, qPrintable(received.join(u'\n')));
    if (connections == 1)
        QCOMPARE(moving.size(), 1);
    else
        QVERIFY2(moving.size() >= 2, qPrintable(received.join(u'\n')));
    if (upload) {
        // One MKD for each folder: the root, a, b, b/c, 资料, d e and empty.
        QCOMPARE(ReceivedCommands::Of(received, QStringLiteral("MKD")).size(), 7);
    }

    // Nothing differs any more; an upload sends no MKD for the folders the listings show.
    const int firstConnections = ReceivedCommands::Of(received, QStringLiteral("USER")).size();
    QCOMPARE(Bench->Run(slot), QStringLiteral("无差异文件需要同步。"));
    const QStringList again = Bench->Server.ReceivedCommands().mid(received.size());
    const QString walk = QString::number(firstConnections + 1);
    QCOMPARE(ReceivedCommands::Of(again, QStringLiteral("MKD")), upload ? QStringList {walk + QStringLiteral(" MKD /tree")} : QStringList());
    // A run with nothing to move opens further connections only to list
    // the folders the walk will want.
    const qsizetype logins = ReceivedCommands::Of(again, QStringLiteral("PASS")).size();
    if (connections == 1)
        QCOMPARE(logins, 1);
    else
        QVERIFY2(logins >= 1 && logins <= connections, qPrintable(again.join(u'\n')));
}

void ParallelTransfersTest::aSingleFileToMoveOpensAtMostTheConnectionOpenedAhead_data()
{
    QTest::addColumn<bool>("fileJob");
    QTest::addColumn<int>("mostLogins");
    // A folder job opens one further connection as it logs in, for what the
    // first listing will show; a file job moves its one file on its own.
    QTest::newRow("folder job") << false << 2;
    QTest::newRow("file job") << true << 1;
}

void ParallelTransfersTest::aSingleFileToMoveOpensAtMostTheConnectionOpenedAhead()
{
    QFETCH(bool, fileJob);
    QFETCH(int, mostLogins);
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("tree/only.bin")), TestFiles::Pattern(500'000)));
    QVERIFY(Bench->StartServer());
    Bench->Settings.TransferConnections = 4;
    SyncJob job = Bench->MakeJob(false, QStringLiteral("/tree"), Bench->LocalPath(QStringLiteral("tree")));
    if (fileJob) {
        job.IsFile = true;
        job.RemoteDir = QStringLiteral("/tree/only.bin");
        job.LocalDir = Bench->LocalPath(QStringLiteral("only.bin"));
    }
    QCOMPARE(Bench->Run(Bench->AddJob(job)), QStringLiteral("本次同步了(1)个文件"));
    const qsizetype logins = ReceivedCommands::Of(Bench->Server.ReceivedCommands(), QStringLiteral("PASS")).size();
    QVERIFY2(logins >= 1 && logins <= mostLogins, qPrintable(Bench->Server.ReceivedCommands().join(u'\n')));
    QCOMPARE(ReceivedCommands::Of(Bench->Server.ReceivedCommands(), QStringLiteral("RETR")).size(), 1);
}

// The first listing can take a while on a distant server; the run's next
// connection logs in meanwhile, not once it has come.
void ParallelTransfersTest::furtherConnectionLogsInWhileTheFirstListingComes()
{
    for (const QString& name : {QStringLiteral("tree/a/1.bin"), QStringLiteral("tree/b/2.bin")})
        QVERIFY(TestFiles::Write(Bench->RemotePath(name), TestFiles::Pattern(1000)));
    FtpTestServer::Options options = Bench->ServerOptions();
    options.TrickledListings = FtpTestServer::TrickledListing {{0, 1, QStringLiteral("/tree")}, 10};
    QVERIFY(Bench->StartServer(options));
    Bench->Settings.TransferConnections = 4;
    QCOMPARE(Bench->Run(AddTreeJob(false)), QStringLiteral("本次同步了(2)个文件"));
    const QStringList received = Bench->Server.ReceivedCommands();
    const qsizetype firstListing = received.indexOf(QStringLiteral("1 MLSD /tree"));
    QVERIFY2(firstListing >= 0, qPrintable(received.join(u'\n')));
    const qsizetype walkGoesOn = received.indexOf(QRegularExpression(QStringLiteral("1 .*")), firstListing + 1);
    const qsizetype furtherLogin = received.indexOf(QStringLiteral("2 PASS ****"));
    QVERIFY2(furtherLogin >= 0 && (walkGoesOn < 0 || furtherLogin < walkGoesOn), qPrintable(received.join(u'\n')));
}

// The walk waits for a folder another connection is listing; its own
// connection lists a later folder meanwhile instead of standing idle.
void ParallelTransfersTest::walkListsALaterFolderWhileItsNextIsListedElsewhere()
{
    const QStringList folders {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
    for (const QString& folder : folders)
        QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("tree/%1/%1.bin").arg(folder)), TestFiles::Pattern(1000)));
    FtpTestServer::Options options = Bench->ServerOptions();
    // Every listing takes a while, so the walk waits for each one under way.
    options.TrickledListings = FtpTestServer::TrickledListing {{0, FtpTestServer::Every, {}}, 2};
    QVERIFY(Bench->StartServer(options));
    Bench->Settings.TransferConnections = 2;
    QCOMPARE(Bench->Run(AddTreeJob(false)), QStringLiteral("本次同步了(4)个文件"));
    const QStringList received = Bench->Server.ReceivedCommands();
    qsizetype walkListed = 0;
    for (const QString& folder : folders)
        walkListed += received.count(QStringLiteral("1 MLSD /tree/") + folder);
    QVERIFY2(walkListed >= 1, qPrintable(received.join(u'\n')));
}

void ParallelTransfersTest::serverTakingOneConnectionPerAddressStillGetsEveryFile_data()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("download") << false;
    QTest::newRow("upload") << true;
}

void ParallelTransfersTest::serverTakingOneConnectionPerAddressStillGetsEveryFile()
{
    QFETCH(bool, upload);
    const QString remote = Bench->RemotePath(QStringLiteral("tree"));
    const QString local = Bench->LocalPath(QStringLiteral("tree"));
    QVERIFY(WriteTree(upload ? local : remote));
    FtpTestServer::Options options = Bench->ServerOptions();
    options.ConnectionsPerAddress = 1;
    QVERIFY(Bench->StartServer(options));
    Bench->Settings.TransferConnections = 4;

    const QString result = Bench->Run(AddTreeJob(upload));
    QVERIFY2(Bench->LastOutcome.Succeeded(), qPrintable(result));
    QCOMPARE(Bench->LastOutcome.SyncedCount, TreeFiles);
    QVERIFY(TestFiles::Tree(local) == TestFiles::Tree(remote));
    // The further connections were tried, and refused.
    QVERIFY2(ReceivedCommands::Of(Bench->Server.ReceivedCommands(), QStringLiteral("PASS")).size() == 1,
        qPrintable(Bench->Server.ReceivedCommands().join(u'\n')));
}

void ParallelTransfersTest::brokenFetchesResumeOnTheirOwnConnection()
{
    const QString remote = Bench->RemotePath(QStringLiteral("tree"));
    const QString local = Bench->LocalPath(QStringLiteral("tree"));
    for (int i = 0; i < 8; ++i)
        QVERIFY(TestFiles::Write(JoinLocal(remote, QStringLiteral("big%1.dat").arg(i)), TestFiles::Pattern(300'000 + i)));
    FtpTestServer::Options options = Bench->ServerOptions();
    // Two breaks in all: whichever files they hit, each still arrives within its three attempts.
    options.BrokenDownloads = FtpTestServer::BrokenDownload {{100'000, 2, QStringLiteral(".dat")}, false};
    QVERIFY(Bench->StartServer(options));
    Bench->Settings.TransferConnections = 4;

    const QString result = Bench->Run(AddTreeJob(false));
    QVERIFY2(Bench->LastOutcome.Succeeded(), qPrintable(result));
    QCOMPARE(Bench->LastOutcome.SyncedCount, 8);
    QVERIFY(TestFiles::Tree(local) == TestFiles::Tree(remote));
    // Each broken fetch went on from where it broke, on the connection it broke on.
    const QStringList received = Bench->Server.ReceivedCommands();
    const QStringList restarts = ReceivedCommands::Of(received, QStringLiteral("REST"));
    QCOMPARE(restarts.size(), 2);
    for (const QString& restart : restarts) {
        const qsizetype at = received.indexOf(restart);
        const QString connection = restart.section(u' ', 0, 0);
        QVERIFY2(at + 1 < received.size() && received.mid(at + 1).filter(QRegularExpression(u'^' + connection + QStringLiteral(" RETR "))).size() > 0,
            qPrintable(received.join(u'\n')));
    }
}

void ParallelTransfersTest::droppedConnectionsAreMadeAgain_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<int>("connections");
    QTest::newRow("download over 1") << false << 1;
    QTest::newRow("download over 4") << false << 4;
    QTest::newRow("upload over 1") << true << 1;
    QTest::newRow("upload over 4") << true << 4;
}

void ParallelTransfersTest::droppedConnectionsAreMadeAgain()
{
    QFETCH(bool, upload);
    QFETCH(int, connections);
    const QString remote = Bench->RemotePath(QStringLiteral("tree"));
    const QString local = Bench->LocalPath(QStringLiteral("tree"));
    QVERIFY(WriteTree(upload ? local : remote));
    FtpTestServer::Options options = Bench->ServerOptions();
    // Whichever connection sends the fifth transfer loses the server without a reply.
    const QString verb = upload ? QStringLiteral("STOR") : QStringLiteral("RETR");
    options.DroppedControl = FtpTestServer::DroppedCommand {verb, 5};
    QVERIFY(Bench->StartServer(options));
    Bench->Settings.TransferConnections = connections;

    const QString result = Bench->Run(AddTreeJob(upload));
    const RunOutcome outcome = Bench->LastOutcome;
    if (upload) {
        // A send has one attempt: the dropped one fails, the files after it still go.
        QCOMPARE(outcome.SyncedCount, TreeFiles - 1);
        QCOMPARE(outcome.Failures.size(), 1);
        QVERIFY2(result.startsWith(QStringLiteral("本次同步了(%1)个文件,失败(1)个:").arg(TreeFiles - 1)), qPrintable(result));
    } else {
        QVERIFY2(outcome.Succeeded(), qPrintable(result));
        QCOMPARE(outcome.SyncedCount, TreeFiles);
        QVERIFY(TestFiles::Tree(local) == TestFiles::Tree(remote));
    }
    QVERIFY(ReceivedCommands::Of(Bench->Server.ReceivedCommands(), QStringLiteral("PASS")).size() > connections);
}

void ParallelTransfersTest::changesWithinTheListedMinuteAreAskedForOnEveryConnection()
{
    const QString remote = Bench->RemotePath(QStringLiteral("tree"));
    const QString local = Bench->LocalPath(QStringLiteral("tree"));
    QVERIFY(WriteTree(remote));
    // Listed to the minute only, every file at second 10 of the same minute,
    // a few minutes ahead: copies fetched before it ends cannot rule out a change within it.
    const QDateTime listed = QDateTime::fromSecsSinceEpoch((QDateTime::currentSecsSinceEpoch() / 60 + 5) * 60 + 10);
    QDirIterator files(remote, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
        QVERIFY(TestFiles::SetModified(files.next(), listed));
    FtpTestServer::Options options = Bench->ServerOptions();
    options.WithoutMlst = true;
    QVERIFY(Bench->StartServer(options));
    Bench->Settings.TransferConnections = 4;
    const int slot = AddTreeJob(false);
    QCOMPARE(Bench->Run(slot), QStringLiteral("本次同步了(%1)个文件").arg(TreeFiles));

    // Three files change within that minute, keeping their sizes.
    const QStringList changed {QStringLiteral("a/f0_3.bin"), QStringLiteral("b/c/f1_7.bin"), QStringLiteral("d e/f3_14.bin")};
    for (const QString& name : changed) {
        QByteArray content = TestFiles::Read(JoinLocal(remote, name));
        QVERIFY(!content.isEmpty());
        content[0] = char(~content[0]);
        QVERIFY(TestFiles::Write(JoinLocal(remote, name), content));
        QVERIFY(TestFiles::SetModified(JoinLocal(remote, name), listed.addSecs(30)));
    }
    const qsizetype before = Bench->Server.ReceivedCommands().size();
    Bench->Sink.Clear();
    QCOMPARE(Bench->Run(slot), QStringLiteral("本次同步了(3)个文件"));
    QVERIFY(TestFiles::Tree(local) == TestFiles::Tree(remote));
    for (const QString& name : changed)
        QCOMPARE(TestFiles::Modified(JoinLocal(local, name)), listed.addSecs(30));
    // Only the changed files were named; the questions went over several connections.
    QStringList texts = Bench->Sink.PostedTexts().mid(2);
    texts.sort();
    QCOMPARE(texts, QStringList({QStringLiteral("f0_3.bin"), QStringLiteral("f1_7.bin"), QStringLiteral("f3_14.bin")}));
    const QStringList received = Bench->Server.ReceivedCommands().mid(before);
    QCOMPARE(ReceivedCommands::Of(received, QStringLiteral("RETR")).size(), changed.size());
    QVERIFY2(ReceivedCommands::ConnectionsSending(received, QStringLiteral("MDTM")).size() >= 2, qPrintable(received.join(u'\n')));
}

void ParallelTransfersTest::stoppingEndsEveryConnection_data()
{
    QTest::addColumn<bool>("byAbort");
    QTest::newRow("the run's token cancelled") << false;
    QTest::newRow("the engine aborted") << true;
}

void ParallelTransfersTest::stoppingEndsEveryConnection()
{
    QFETCH(bool, byAbort);
    const QString remote = Bench->RemotePath(QStringLiteral("tree"));
    for (int i = 0; i < 12; ++i)
        QVERIFY(TestFiles::Write(JoinLocal(remote, QStringLiteral("stall%1.dat").arg(i)), TestFiles::Pattern(200'000)));
    FtpTestServer::Options options = Bench->ServerOptions();
    options.StalledDownloads = FtpTestServer::TransferFault {1000, FtpTestServer::Every, QString()};
    QVERIFY(Bench->StartServer(options));
    // Stalled transfers would wait far longer than the test does.
    FtpClient::Timeouts timeouts;
    timeouts.TransferMilliseconds = 120'000;
    timeouts.ReplyMilliseconds = 120'000;
    Bench->Settings.Timeouts = timeouts;
    Bench->Settings.TransferConnections = 4;
    const int slot = AddTreeJob(false);

    const CancelTokenPtr cancel = CancelToken::Create();
    std::future<RunOutcome> run = Bench->RunOnThread(slot, cancel);
    // Stop once several connections are stuck in a transfer.
    QTRY_VERIFY_WITH_TIMEOUT(ReceivedCommands::ConnectionsSending(Bench->Server.ReceivedCommands(), QStringLiteral("RETR")).size() >= 3, 20'000);
    if (byAbort)
        Bench->Engine.Abort();
    else
        cancel->Cancel();
    QTRY_VERIFY_WITH_TIMEOUT(run.wait_for(std::chrono::seconds(0)) == std::future_status::ready, 20'000);
    const RunOutcome outcome = run.get();
    QCOMPARE(outcome.SyncedCount, 0);
    if (!byAbort)
        QCOMPARE(outcome.Kind, RunOutcomeKind::Stopped);
    // No fetched file took the place of a target.
    QCOMPARE(TestFiles::Tree(Bench->LocalPath(QStringLiteral("tree"))).keys().filter(QRegularExpression(QStringLiteral("^stall"))), QStringList());
}

QTEST_GUILESS_MAIN(ParallelTransfersTest)
#include "tst_ParallelTransfers.moc"
