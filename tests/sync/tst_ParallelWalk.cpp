#include "platform/LocalPath.h"
#include "support/ReceivedCommands.h"
#include "support/SyncTestBench.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <chrono>

// The walk of a download: which commands a folder costs, and the same
// result however many connections list the tree.
class ParallelWalkTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void unchangedTreeAsksNothingItsListingsAnswer_data();
    void unchangedTreeAsksNothingItsListingsAnswer();
    void listingsSpreadOverTheConnections_data();
    void listingsSpreadOverTheConnections();
    void walkOverSeveralConnectionsEndsAsTheSerialOne_data();
    void walkOverSeveralConnectionsEndsAsTheSerialOne();
    void linksThatLoopAreStillNotEntered_data();
    void linksThatLoopAreStillNotEntered();
    void loopTheServerHidesIsStillCut();
    void stoppingEndsTheWalkWhileListingsStall();

private:
    // Writes folders nested three deep and side by side, a file in each; gives how many folders.
    static int WriteTree(const QString& root);
    int AddTreeJob();

    std::unique_ptr<SyncTestBench> Bench;
};

namespace {

using ReceivedCommands::ConnectionsSending;

// The commands of a listing, whichever the server speaks.
qsizetype Listings(const QStringList& received)
{
    return ReceivedCommands::Of(received, QStringLiteral("MLSD")).size() + ReceivedCommands::Of(received, QStringLiteral("LIST")).size();
}

// A run's outcome with the local folder's path put as "<local>", so that two
// runs into two folders compare.
QString Described(const RunOutcome& outcome, const QString& local)
{
    QStringList lines {QString::number(int(outcome.Kind)), QString::number(outcome.SyncedCount)};
    for (const FailedTransfer& failure : outcome.Failures)
        lines.append(QString(failure.Path).replace(local, QStringLiteral("<local>")) + u' ' + failure.Reason);
    lines.append(outcome.CutLoops);
    return lines.join(u'\n');
}

} // namespace

void ParallelWalkTest::init()
{
    Bench = std::make_unique<SyncTestBench>();
    QVERIFY(Bench->IsValid());
}

int ParallelWalkTest::WriteTree(const QString& root)
{
    int folders = 1;
    for (const QString& top : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
        for (const QString& middle : {QStringLiteral("x"), QStringLiteral("y")}) {
            const QString folder = root + u'/' + top + u'/' + middle + QStringLiteral("/deep");
            if (!TestFiles::Write(folder + QStringLiteral("/f.txt"), top.toLatin1() + middle.toLatin1()))
                return 0;
            folders += 2;
        }
        if (!TestFiles::Write(root + u'/' + top + QStringLiteral("/g.txt"), top.toLatin1()))
            return 0;
        ++folders;
    }
    return folders;
}

int ParallelWalkTest::AddTreeJob()
{
    return Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/tree"), Bench->LocalPath(QStringLiteral("tree"))));
}

void ParallelWalkTest::unchangedTreeAsksNothingItsListingsAnswer_data()
{
    QTest::addColumn<bool>("withoutMlst");
    QTest::addColumn<QString>("listing");
    QTest::addColumn<QString>("identity");
    // The unique fact of a folder stands in its parent's MLSD: no MLST for it.
    QTest::newRow("MLSD server") << false << QStringLiteral("MLSD") << QStringLiteral("MLST");
    // A plain folder is where its parent is, one name further: no PWD in it.
    QTest::newRow("LIST server") << true << QStringLiteral("LIST") << QStringLiteral("PWD");
}

void ParallelWalkTest::unchangedTreeAsksNothingItsListingsAnswer()
{
    QFETCH(bool, withoutMlst);
    QFETCH(QString, listing);
    QFETCH(QString, identity);
    const int folders = WriteTree(Bench->RemotePath(QStringLiteral("tree")));
    QVERIFY(folders > 0);
    FtpTestServer::Options options = Bench->ServerOptions();
    options.WithoutMlst = withoutMlst;
    QVERIFY(Bench->StartServer(options));
    Bench->Settings.TransferConnections = 1;
    const int slot = AddTreeJob();
    QCOMPARE(Bench->Run(slot), QStringLiteral("本次同步了(9)个文件"));

    const qsizetype before = Bench->Server.ReceivedCommands().size();
    QCOMPARE(Bench->Run(slot), QStringLiteral("无差异文件需要同步。"));
    const QStringList run = Bench->Server.ReceivedCommands().mid(before);
    QCOMPARE(ReceivedCommands::Of(run, listing).size(), folders);
    // Only the walk's starting folder is asked where it is (and, for PWD,
    // the login folder, once per connection).
    QVERIFY2(ReceivedCommands::Of(run, identity).size() <= (withoutMlst ? 2 : 1), qPrintable(run.join(u'\n')));
}

void ParallelWalkTest::listingsSpreadOverTheConnections_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<bool>("withoutMlst");
    QTest::newRow("download, MLSD server") << false << false;
    QTest::newRow("download, LIST server") << false << true;
    QTest::newRow("upload, MLSD server") << true << false;
    QTest::newRow("upload, LIST server") << true << true;
}

// A run with nothing to move lists its folders on several connections at once.
void ParallelWalkTest::listingsSpreadOverTheConnections()
{
    QFETCH(bool, upload);
    QFETCH(bool, withoutMlst);
    const QString remote = Bench->RemotePath(QStringLiteral("tree"));
    const QString local = Bench->LocalPath(QStringLiteral("tree"));
    const int folders = WriteTree(upload ? local : remote);
    QVERIFY(folders > 0);
    FtpTestServer::Options options = Bench->ServerOptions();
    options.WithoutMlst = withoutMlst;
    QVERIFY(Bench->StartServer(options));
    const int slot = Bench->AddJob(Bench->MakeJob(upload, QStringLiteral("/tree"), local));
    QCOMPARE(Bench->Run(slot), QStringLiteral("本次同步了(9)个文件"));

    Bench->Settings.TransferConnections = 4;
    const qsizetype before = Bench->Server.ReceivedCommands().size();
    QCOMPARE(Bench->Run(slot), QStringLiteral("无差异文件需要同步。"));
    const QStringList run = Bench->Server.ReceivedCommands().mid(before);
    const QString verb = withoutMlst ? QStringLiteral("LIST") : QStringLiteral("MLSD");
    QVERIFY2(ConnectionsSending(run, verb).size() >= 2, qPrintable(run.join(u'\n')));
    QVERIFY2(ConnectionsSending(run, QStringLiteral("PASS")).size() <= 4, qPrintable(run.join(u'\n')));
    // Each folder is listed once, whichever connection lists it.
    QCOMPARE(Listings(run), qsizetype(folders));
    QCOMPARE(TestFiles::Tree(local), TestFiles::Tree(remote));
}

void ParallelWalkTest::walkOverSeveralConnectionsEndsAsTheSerialOne_data()
{
    QTest::addColumn<bool>("withoutMlst");
    QTest::addColumn<qint64>("folderLimit");
    QTest::newRow("MLSD server") << false << qint64(100'000);
    QTest::newRow("LIST server") << true << qint64(100'000);
    QTest::newRow("beyond the run's bound") << false << qint64(6);
}

// The same failures in the same order, the same files and the same status
// texts, on one connection and on four.
void ParallelWalkTest::walkOverSeveralConnectionsEndsAsTheSerialOne()
{
    QFETCH(bool, withoutMlst);
    QFETCH(qint64, folderLimit);
    const QString remote = Bench->RemotePath(QStringLiteral("tree"));
    QVERIFY(WriteTree(remote) > 0);
    // A folder the server will not list, one whose name the local folder
    // holds as a file, and a name a fetch would take for its partial file.
    QVERIFY(TestFiles::Write(remote + QStringLiteral("/b/locked/i.txt"), "i"));
    QVERIFY(TestFiles::Write(remote + QStringLiteral("/c/taken/h.txt"), "h"));
    QVERIFY(TestFiles::Write(remote + QStringLiteral("/a/x/.f.txt.tarnwell-part"), "p"));
    FtpTestServer::Options options = Bench->ServerOptions();
    options.WithoutMlst = withoutMlst;
    options.BrokenListings = FtpTestServer::TransferFault {0, FtpTestServer::Every, QStringLiteral("/locked")};
    QVERIFY(Bench->StartServer(options));
    Bench->Settings.Walk.Folders = folderLimit;

    QStringList outcomes;
    QList<QMap<QString, QByteArray>> trees;
    QList<QStringList> texts;
    for (const int connections : {1, 4}) {
        const QString local = Bench->LocalPath(QStringLiteral("over%1").arg(connections));
        QVERIFY(TestFiles::Write(local + QStringLiteral("/c/taken"), "a file"));
        const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/tree"), local));
        Bench->Settings.TransferConnections = connections;
        // Fetching, then nothing more to fetch.
        qsizetype before = 0;
        for (int run = 0; run < 2; ++run) {
            before = Bench->Server.ReceivedCommands().size();
            Bench->Sink.Clear();
            Bench->Run(slot);
            outcomes.append(Described(Bench->LastOutcome, local));
        }
        // The second run moved nothing: its texts come in the walk's order alone.
        texts.append(Bench->Sink.PostedTexts());
        const QString verb = withoutMlst ? QStringLiteral("LIST") : QStringLiteral("MLSD");
        QCOMPARE(ConnectionsSending(Bench->Server.ReceivedCommands().mid(before), verb).size() >= 2, connections > 1);
        trees.append(TestFiles::Tree(local));
    }
    QVERIFY2(Bench->LastOutcome.Failures.size() >= (folderLimit < 100 ? 1 : 3), qPrintable(outcomes.last()));
    QCOMPARE(outcomes[2], outcomes[0]);
    QCOMPARE(outcomes[3], outcomes[1]);
    QCOMPARE(trees[1], trees[0]);
    QCOMPARE(texts[1], texts[0]);
}

void ParallelWalkTest::linksThatLoopAreStillNotEntered_data()
{
    QTest::addColumn<bool>("withoutMlst");
    QTest::newRow("MLSD server") << false;
    QTest::newRow("LIST server") << true;
}

void ParallelWalkTest::linksThatLoopAreStillNotEntered()
{
    QFETCH(bool, withoutMlst);
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("top.txt")), "top"));
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("tree/f.txt")), "f"));
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("tree/sub/deeper/g.txt")), "g"));
    QVERIFY(QFile::link(QStringLiteral("."), Bench->RemotePath(QStringLiteral("tree/self"))));
    QVERIFY(QFile::link(QStringLiteral(".."), Bench->RemotePath(QStringLiteral("tree/sub/up"))));
    QVERIFY(QFile::link(QStringLiteral("../.."), Bench->RemotePath(QStringLiteral("tree/sub/deeper/back"))));
    FtpTestServer::Options options = Bench->ServerOptions();
    options.WithoutMlst = withoutMlst;
    QVERIFY(Bench->StartServer(options));
    Bench->Settings.TransferConnections = 4;
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/tree"), Bench->Local->path()));

    QCOMPARE(Bench->Run(slot), QStringLiteral("本次同步了(2)个文件"));
    QCOMPARE(TestFiles::Tree(Bench->Local->path()).keys(),
        (QStringList {QStringLiteral("f.txt"), QStringLiteral("sub"), QStringLiteral("sub/deeper"), QStringLiteral("sub/deeper/g.txt")}));
    QCOMPARE(Bench->Run(slot), QStringLiteral("无差异文件需要同步。"));
}

// A server that shows a link to "." as a plain folder, and answers PWD in it
// with the link's path, lists the same folder again at every level.
void ParallelWalkTest::loopTheServerHidesIsStillCut()
{
    FtpTestServer::Options options = Bench->ServerOptions();
    options.WithoutMlst = true;
    const QByteArray listing = "-rw-r--r--   1 user     users           2 Jan 01  2020 f.txt\r\n"
                               "drwxr-xr-x   2 user     users        4096 Jan 02  2020 real\r\n"
                               "drwxr-xr-x   2 user     users        4096 Jan 01  2020 self\r\n";
    QString path = QStringLiteral("/tree");
    for (int level = 0; level < 5; ++level) {
        options.CannedListings.insert(path, listing);
        options.CannedFiles.insert(path + QStringLiteral("/f.txt"), "ff");
        options.CannedListings.insert(path + QStringLiteral("/real"), "-rw-r--r--   1 user     users           2 Jan 01  2020 g.txt\r\n");
        options.CannedFiles.insert(path + QStringLiteral("/real/g.txt"), "gg");
        path += QStringLiteral("/self");
    }
    QVERIFY(QDir().mkpath(Bench->RemotePath(QStringLiteral("tree/self/self/self"))));
    QVERIFY(QDir().mkpath(Bench->RemotePath(QStringLiteral("tree/real"))));
    QVERIFY(Bench->StartServer(options));
    Bench->Settings.TransferConnections = 4;
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/tree"), Bench->Local->path()));

    QCOMPARE(Bench->Run(slot), QStringLiteral("本次同步了(3)个文件(目录循环已截断:/tree/self)"));
    QCOMPARE(Bench->LastOutcome.CutLoops, QStringList {QStringLiteral("/tree/self")});
    QStringList files = TestFiles::Tree(Bench->Local->path()).keys();
    files.removeAll(QStringLiteral("real"));
    files.removeAll(QStringLiteral("self"));
    QCOMPARE(files, (QStringList {QStringLiteral("f.txt"), QStringLiteral("real/g.txt"), QStringLiteral("self/f.txt")}));
}

// Every connection stuck in a listing, the run still stops when told.
void ParallelWalkTest::stoppingEndsTheWalkWhileListingsStall()
{
    QVERIFY(WriteTree(Bench->RemotePath(QStringLiteral("tree"))) > 0);
    FtpTestServer::Options options = Bench->ServerOptions();
    // The first listing, of the walk's start, goes through; the rest stall.
    options.StalledListings = FtpTestServer::TransferFault {0, FtpTestServer::Every, QStringLiteral("/deep")};
    QVERIFY(Bench->StartServer(options));
    // Stalled listings would wait far longer than the test does.
    Bench->Settings.Timeouts.TransferMilliseconds = 120'000;
    Bench->Settings.Timeouts.ReplyMilliseconds = 120'000;
    Bench->Settings.Timeouts.ListingMilliseconds = 120'000;
    Bench->Settings.TransferConnections = 4;
    const int slot = AddTreeJob();

    const CancelTokenPtr cancel = CancelToken::Create();
    std::future<RunOutcome> run = Bench->RunOnThread(slot, cancel);
    QTRY_VERIFY_WITH_TIMEOUT(ConnectionsSending(Bench->Server.ReceivedCommands(), QStringLiteral("MLSD")).size() >= 2, 20'000);
    cancel->Cancel();
    QTRY_VERIFY_WITH_TIMEOUT(run.wait_for(std::chrono::seconds(0)) == std::future_status::ready, 20'000);
    const RunOutcome outcome = run.get();
    QCOMPARE(outcome.Kind, RunOutcomeKind::Stopped);
    QVERIFY(outcome.Failures.isEmpty());
}

QTEST_GUILESS_MAIN(ParallelWalkTest)
#include "tst_ParallelWalk.moc"
