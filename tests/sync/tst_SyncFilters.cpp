#include "platform/LocalPath.h"
#include "support/SyncTestBench.h"
#include "worker/JobRunner.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QTest>

// A job's Exclude and Include patterns, both ways, against the real server:
// what they leave out never moves, and a folder left out is never listed,
// entered or made on either side.
class SyncFiltersTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void filtersLeaveOutTheSameEntriesBothWays_data();
    void filtersLeaveOutTheSameEntriesBothWays();
    void dryRunNamesWhatTheFiltersLeaveOutAndThePattern();
    void malformedPatternInTheJobFileFailsTheRunNamingIt();

private:
    std::unique_ptr<SyncTestBench> Bench;
};

namespace {

// Every file of the source tree; the filters below keep those marked.
const QList<std::pair<QString, bool>> SourceFiles {
    {QStringLiteral("keep.txt"), true},
    {QStringLiteral("a.tmp"), false}, // "*.tmp" at the root
    {QStringLiteral("sub/b.tmp"), false}, // "*.tmp" at any depth
    {QStringLiteral("sub/keep.tmp"), true}, // re-admitted by Include
    {QStringLiteral("build/x.o"), false}, // in "/build", anchored
    {QStringLiteral("src/build/y.c"), true}, // "/build" is only the root's
    {QStringLiteral("cache"), true}, // a file: "cache/" is for folders
    {QStringLiteral("deep/cache/z.bin"), false}, // in a folder "cache" at depth
    {QStringLiteral("docs/a.pdf"), false}, // "docs/**/*.pdf", no folder between
    {QStringLiteral("docs/x/y/b.pdf"), false}, // and two between
    {QStringLiteral("docs/readme.md"), true},
};
const QStringList Excludes {
    QStringLiteral("*.tmp"), QStringLiteral("/build"), QStringLiteral("cache/"), QStringLiteral("docs/**/*.pdf")};
const QStringList Includes {QStringLiteral("keep.tmp")};

// Every file and folder under root, by relative path, folders with a trailing "/".
QStringList Entries(const QString& root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        entries.append(QDir(root).relativeFilePath(it.filePath()) + (it.fileInfo().isDir() ? QStringLiteral("/") : QString()));
    }
    entries.sort();
    return entries;
}

bool WriteSource(const QString& root)
{
    for (const auto& [path, kept] : SourceFiles) {
        if (!TestFiles::Write(JoinLocal(root, path), path.toUtf8()))
            return false;
    }
    return true;
}

} // namespace

void SyncFiltersTest::init()
{
    Bench = std::make_unique<SyncTestBench>();
    QVERIFY(Bench->IsValid());
}

void SyncFiltersTest::filtersLeaveOutTheSameEntriesBothWays_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<int>("connections");
    QTest::addColumn<bool>("listOnly");
    QTest::newRow("download") << false << 1 << false;
    QTest::newRow("upload") << true << 1 << false;
    QTest::newRow("download over four connections") << false << 4 << false;
    QTest::newRow("upload over four connections") << true << 4 << false;
    QTest::newRow("download from a LIST-only server") << false << 1 << true;
    QTest::newRow("upload to a LIST-only server") << true << 1 << true;
}

void SyncFiltersTest::filtersLeaveOutTheSameEntriesBothWays()
{
    QFETCH(bool, upload);
    QFETCH(int, connections);
    QFETCH(bool, listOnly);
    const QString remote = Bench->RemotePath(QStringLiteral("site"));
    const QString local = Bench->LocalPath(QStringLiteral("site"));
    const QString source = upload ? local : remote;
    const QString target = upload ? remote : local;
    QVERIFY(WriteSource(source));
    if (upload)
        QVERIFY(QDir().mkpath(remote));
    FtpTestServer::Options options = Bench->ServerOptions();
    options.WithoutMlst = listOnly;
    QVERIFY(Bench->StartServer(options));
    Bench->Settings.TransferConnections = connections;
    SyncJob job = Bench->MakeJob(upload, QStringLiteral("/site"), local);
    job.Exclude = Excludes;
    job.Include = Includes;
    const int slot = Bench->AddJob(job);

    const QString result = Bench->Run(slot);
    QVERIFY2(Bench->LastOutcome.Succeeded(), qPrintable(result));
    QStringList expected;
    for (const auto& [path, kept] : SourceFiles) {
        if (kept)
            expected.append(path);
    }
    QCOMPARE(Bench->LastOutcome.SyncedCount, expected.size());
    // The folders on the way to a kept file, and those whose files alone were left out.
    expected += {QStringLiteral("deep/"), QStringLiteral("docs/"), QStringLiteral("docs/x/"), QStringLiteral("docs/x/y/"),
        QStringLiteral("src/"), QStringLiteral("src/build/"), QStringLiteral("sub/")};
    expected.sort();
    QCOMPARE(Entries(target), expected);

    // Neither listed, nor entered, nor made: no command ever names them.
    const QStringList naming = Bench->Server.ReceivedCommands().filter(
        QRegularExpression(QStringLiteral("/site/build|/deep/cache")));
    QVERIFY2(naming.isEmpty(), qPrintable(naming.join(u'\n')));

    // What the filters leave out never counts as a difference.
    QCOMPARE(Bench->Run(slot), QStringLiteral("无差异文件需要同步。"));
}

void SyncFiltersTest::dryRunNamesWhatTheFiltersLeaveOutAndThePattern()
{
    const QString remote = Bench->RemotePath(QStringLiteral("site"));
    QVERIFY(WriteSource(remote));
    QVERIFY(Bench->StartServer());
    SyncJob job = Bench->MakeJob(false, QStringLiteral("/site"), Bench->LocalPath(QStringLiteral("site")));
    job.Exclude = Excludes;
    job.Include = Includes;
    const int slot = Bench->AddJob(job);

    const std::optional<RunOutcome> outcome = JobRunner(Bench->Table, Bench->Engine, Bench->SettingsSource(), &Bench->Sink).RunNow(slot, CancelToken::Create(), true);
    QVERIFY(outcome && outcome->Succeeded());
    QStringList excluded = Bench->Sink.ExcludedEntries();
    excluded.sort();
    // Named once each, with the pattern that left it out; nothing below a folder left out.
    QCOMPARE(excluded,
        QStringList({QStringLiteral("/site/a.tmp (*.tmp)"), QStringLiteral("/site/build (/build)"),
            QStringLiteral("/site/deep/cache (cache/)"), QStringLiteral("/site/docs/a.pdf (docs/**/*.pdf)"),
            QStringLiteral("/site/docs/x/y/b.pdf (docs/**/*.pdf)"), QStringLiteral("/site/sub/b.tmp (*.tmp)")}));
    QCOMPARE(outcome->SyncedCount, 5);
    QVERIFY(!QFileInfo::exists(Bench->LocalPath(QStringLiteral("site"))));
}

void SyncFiltersTest::malformedPatternInTheJobFileFailsTheRunNamingIt()
{
    QVERIFY(WriteSource(Bench->RemotePath(QStringLiteral("site"))));
    QVERIFY(Bench->StartServer());
    SyncJob job = Bench->MakeJob(false, QStringLiteral("/site"), Bench->LocalPath(QStringLiteral("site")));
    // As a hand-edited job file can hold it; storing through the form refuses it.
    job.Exclude = QStringList {QStringLiteral("[abc")};
    const int slot = Bench->AddJob(job);

    const QString result = Bench->Run(slot);
    QVERIFY(!Bench->LastOutcome.Succeeded());
    QVERIFY2(result.contains(QStringLiteral("“[abc”")), qPrintable(result));
    QCOMPARE(Bench->LastOutcome.SyncedCount, 0);
    QVERIFY(Bench->Server.ReceivedCommands().filter(QRegularExpression(QStringLiteral("^\\d+ RETR "))).isEmpty());
}

QTEST_GUILESS_MAIN(SyncFiltersTest)
#include "tst_SyncFilters.moc"
