#include "platform/LocalPath.h"
#include "support/SyncTestBench.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

// The walk of a download: which commands a folder costs, and the same
// result however many connections list the tree.
class ParallelWalkTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void unchangedTreeAsksNothingItsListingsAnswer_data();
    void unchangedTreeAsksNothingItsListingsAnswer();

private:
    // Writes folders nested three deep and side by side, a file in each; gives how many folders.
    static int WriteTree(const QString& root);
    int AddTreeJob();

    std::unique_ptr<SyncTestBench> Bench;
};

namespace {

QStringList CommandsOf(const QStringList& received, const QString& verb)
{
    return received.filter(QRegularExpression(QStringLiteral("^\\d+ %1( |$)").arg(verb)));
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
    QCOMPARE(CommandsOf(run, listing).size(), folders);
    // Only the walk's starting folder is asked where it is (and, for PWD,
    // the login folder, once per connection).
    QVERIFY2(CommandsOf(run, identity).size() <= (withoutMlst ? 2 : 1), qPrintable(run.join(u'\n')));
}

QTEST_GUILESS_MAIN(ParallelWalkTest)
#include "tst_ParallelWalk.moc"
