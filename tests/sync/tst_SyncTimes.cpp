/*
 * Checks how file times are carried and compared when files go between a local folder and an FTP
 * test server, with the listing form, time zones and accepted commands varied by data row. A test
 * writes files with chosen times, starts the server with its options, adds a job and runs it
 * several times on the same slot. The first run must transfer every file, and later runs show
 * whether unchanged files are left alone and changed ones are found. Contents mostly change
 * without changing size, so that the time has to give the change away. The helpers supply the
 * times, the server options and the result texts to expect.
 */
#include "support/ScopedTimeZone.h"
#include "support/SyncTestBench.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// Says that no files differ and nothing needs syncing. It is compared with the whole result of
// Run(), so a run that transfers even one file, or reports anything else, does not match.
const QString NoDifferences = QStringLiteral("无差异文件需要同步。");

// The round brackets belong to the message: Synced(3) gives "本次同步了(3)个文件". Since the whole text is
// compared, one transfer too many fails a test just as one too few does.
QString Synced(int count)
{
    return QStringLiteral("本次同步了(%1)个文件").arg(count);
}

// Five seconds into a minute two hours ago: room for a second change within that minute.
QDateTime EarlyInAMinute()
{
    // Integer division drops the seconds of the current minute. At 10,000,030 it gives 166,667,
    // less 120 is 166,547, and the result is 166,547 * 60 + 5 = 9,992,825. Adding thirty seconds
    // then lands on second 35 of the same minute. Callers keep the value, because a second call
    // could fall in the next minute.
    const qint64 minute = QDateTime::currentSecsSinceEpoch() / 60 - 120;
    return QDateTime::fromSecsSinceEpoch(minute * 60 + 5);
}

// Older than a year: listings show its date alone. Odd seconds, so a time cut to the minute shows.
QDateTime LongAgo()
{
    // Cut to the whole minute, then 400 days back and 17 seconds on, so the time always stands at
    // second 17. A copy that took its time from a listing loses those seconds, and the time of day
    // as well.
    return QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() / 60 * 60 - 400 * 86'400 + 17);
}

// What a LIST on the client's own clock shows of a time, read back as local time.
QDateTime AsListed(const QDateTime& time, bool dateOnly)
{
    // The fields are taken in the zone in force at the call, so this has to run while the test's
    // client zone is set. 14:23:05 becomes 14:23:00, or 00:00:00 of that day when dateOnly is
    // true.
    const QDateTime local = time.toLocalTime();
    const QTime clock = dateOnly ? QTime(0, 0) : QTime(local.time().hour(), local.time().minute());
    return QDateTime(local.date(), clock, Qt::LocalTime);
}

// Turns a row's listing label into server options. "MLSD" leaves MLST support on; both other
// labels switch it off, and "LIST without MDTM" also refuses MDTM, which leaves the client with no
// exact time. The labels are compared as text, so a misspelt one would quietly behave as plain
// "LIST".
FtpTestServer::Options Listing(const SyncTestBench& bench, const QString& listing, const QByteArray& serverZone)
{
    FtpTestServer::Options options = bench.ServerOptions();
    options.ListTimeZone = QString::fromLatin1(serverZone);
    options.WithoutMlst = listing != QLatin1String("MLSD");
    if (listing == QLatin1String("LIST without MDTM"))
        options.RefusedCommands.append(QStringLiteral("MDTM"));
    return options;
}

} // namespace

// Qt Test pairs each slot with the one of the same name ending in _data and runs it once for each
// row there. A slot without such a partner runs once.
class SyncTimesTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void downloadCarriesTheRemoteTimesInEveryZone_data();
    void downloadCarriesTheRemoteTimesInEveryZone();
    void copyFetchedWithinItsListedMinuteIsStillAskedAbout();
    void uploadIsComparedLikeWithLikeInEveryZone_data();
    void uploadIsComparedLikeWithLikeInEveryZone();
    void uploadToAServerGivingLocalTimesAppliesItsOffset_data();
    void uploadToAServerGivingLocalTimesAppliesItsOffset();
    void factsWithoutModifyFallBackToMdtmOrKeepTheLocalTime_data();
    void factsWithoutModifyFallBackToMdtmOrKeepTheLocalTime();
    void uploadToFactsWithoutModifyAsksMdtmOrComparesTheSize_data();
    void uploadToFactsWithoutModifyAsksMdtmOrComparesTheSize();

private:
    std::unique_ptr<SyncTestBench> Bench;
};

void SyncTimesTest::init()
{
    // Qt Test calls init() before every row, so files, settings, jobs and the command log never
    // pass from one row to the next. The new bench is built before the assignment destroys the old
    // one.
    Bench = std::make_unique<SyncTestBench>();
    QVERIFY(Bench->IsValid());
}

void SyncTimesTest::downloadCarriesTheRemoteTimesInEveryZone_data()
{
    QTest::addColumn<QString>("listing");
    QTest::addColumn<QByteArray>("serverZone");
    QTest::addColumn<QByteArray>("clientZone");
    QTest::newRow("MLSD, client in Shanghai") << "MLSD" << QByteArray("UTC") << QByteArray("Asia/Shanghai");
    QTest::newRow("MLSD, client in New York") << "MLSD" << QByteArray("UTC") << QByteArray("America/New_York");
    QTest::newRow("LIST in UTC, client in Shanghai") << "LIST" << QByteArray("UTC") << QByteArray("Asia/Shanghai");
    QTest::newRow("LIST in UTC, client in New York") << "LIST" << QByteArray("UTC") << QByteArray("America/New_York");
    // Kathmandu is 5 hours 45 minutes ahead of UTC, so an offset rounded to whole hours would fail
    // here.
    QTest::newRow("LIST in Kathmandu, client in Shanghai")
        << "LIST" << QByteArray("Asia/Kathmandu") << QByteArray("Asia/Shanghai");
    QTest::newRow("LIST in New York, client in Shanghai")
        << "LIST" << QByteArray("America/New_York") << QByteArray("Asia/Shanghai");
    QTest::newRow("LIST in Shanghai, client in New York")
        << "LIST" << QByteArray("Asia/Shanghai") << QByteArray("America/New_York");
    // Without MDTM nothing exact tells how far the server's clock is from the client's, and listed
    // fields are read as the client's local time. Both sides therefore share a zone in these two
    // rows.
    QTest::newRow("LIST without MDTM, both in Shanghai")
        << "LIST without MDTM" << QByteArray("Asia/Shanghai") << QByteArray("Asia/Shanghai");
    QTest::newRow("LIST without MDTM, both in New York")
        << "LIST without MDTM" << QByteArray("America/New_York") << QByteArray("America/New_York");
}

void SyncTimesTest::downloadCarriesTheRemoteTimesInEveryZone()
{
    QFETCH(QString, listing);
    QFETCH(QByteArray, serverZone);
    QFETCH(QByteArray, clientZone);
    // A named object, so that it lives to the end of the test: the runs and the expected times
    // from AsListed() must see the same client zone.
    const ScopedTimeZone zone(clientZone);
    const bool exact = listing != QLatin1String("LIST without MDTM");
    const QDateTime changed = EarlyInAMinute();
    // The map keeps each time as it was computed once, so that setting the files and checking
    // their copies use the same value even if the clock passes into another minute between them.
    const QMap<QString, QDateTime> files {
        {QStringLiteral("f.txt"), changed},
        {QStringLiteral("sub/g.txt"), changed.addSecs(-3600)},
        {QStringLiteral("old.txt"), LongAgo()},
    };
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QVERIFY(TestFiles::Write(Bench->RemotePath(it.key()), "version A"));
        // Must follow the write, which would itself move the modification time to now.
        QVERIFY(TestFiles::SetModified(Bench->RemotePath(it.key()), it.value()));
    }
    QVERIFY(Bench->StartServer(Listing(*Bench, listing, serverZone)));
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/"), Bench->LocalPath(QStringLiteral("mirror"))));

    QCOMPARE(Bench->Run(slot), Synced(3));
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        // Without exact times, the listed fields on the client's clock, as ever.
        const QDateTime expected = exact ? it.value() : AsListed(it.value(), it.key() == QLatin1String("old.txt"));
        QCOMPARE(TestFiles::Modified(Bench->LocalPath(QStringLiteral("mirror/") + it.key())), expected);
    }
    // The log keeps growing over the runs; this marks where the second run's commands begin.
    const qsizetype before = Bench->Server.ReceivedCommands().size();
    QCOMPARE(Bench->Run(slot), NoDifferences);
    // Copies that took their file's exact time and were left alone long after
    // its minute need no MDTM; the one sent measures the server's clock.
    if (listing == QLatin1String("LIST"))
        QCOMPARE(Bench->Server.ReceivedCommands().mid(before).filter(QStringLiteral(" MDTM ")).size(), 1);

    // Another version of the same size, thirty seconds later in the same minute.
    const QString remote = Bench->RemotePath(QStringLiteral("f.txt"));
    // Both texts are nine bytes long, so the size tells nothing. The time moves from second 5 to
    // second 35, which a LIST cut to the minute does not show either.
    QVERIFY(TestFiles::Write(remote, "version B"));
    QVERIFY(TestFiles::SetModified(remote, changed.addSecs(30)));
    const QString local = Bench->LocalPath(QStringLiteral("mirror/f.txt"));
    // A copy whose time is not one a fetch sets (not a whole second) is asked about as before.
    const QString inner = Bench->RemotePath(QStringLiteral("sub/g.txt"));
    const QString innerCopy = Bench->LocalPath(QStringLiteral("mirror/sub/g.txt"));
    QVERIFY(TestFiles::Write(inner, "version B"));
    QVERIFY(TestFiles::SetModified(inner, changed.addSecs(-3600 + 30)));
    // The copy now stands half a second past the time its fetch gave it, while the remote file has
    // moved on by thirty seconds.
    QVERIFY(TestFiles::SetModified(innerCopy, changed.addSecs(-3600).addMSecs(500)));
    if (exact) {
        // f.txt and sub/g.txt are fetched again; old.txt has not changed and must not be counted.
        QCOMPARE(Bench->Run(slot), Synced(2));
        QCOMPARE(TestFiles::Read(local), QByteArray("version B"));
        QCOMPARE(TestFiles::Read(innerCopy), QByteArray("version B"));
        QCOMPARE(TestFiles::Modified(local), changed.addSecs(30));
        QCOMPARE(Bench->Run(slot), NoDifferences);
    } else {
        // A server without exact times keeps the listing's rules, and is never asked for one.
        QCOMPARE(Bench->Run(slot), NoDifferences);
        // The whole log is searched here, not just the part after the mark, so the first fetch is
        // covered too.
        QVERIFY(Bench->Server.ReceivedCommands().filter(QStringLiteral(" MDTM ")).isEmpty());
    }
}

// A file whose listed minute has not ended when its copy arrives: the server
// may still change it within that minute, and only MDTM can tell.
void SyncTimesTest::copyFetchedWithinItsListedMinuteIsStillAskedAbout()
{
    // Five seconds into a minute a few minutes ahead, which listings show as
    // this year's: every fetch of this test ends before that minute does.
    const QDateTime ahead = QDateTime::fromSecsSinceEpoch((QDateTime::currentSecsSinceEpoch() / 60 + 5) * 60 + 5);
    // The minute of "ahead" ends more than five and at most six minutes after the time was taken,
    // which is the room the two runs have. Started at second 50, for instance, the test has 5
    // minutes 10 seconds left.
    const QString remote = Bench->RemotePath(QStringLiteral("sub/f.txt"));
    QVERIFY(TestFiles::Write(remote, "version A"));
    QVERIFY(TestFiles::SetModified(remote, ahead));
    // Listed first, so that measuring the server's clock asks about this one and not the other.
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("measured.txt")), "m"));
    QVERIFY(TestFiles::SetModified(Bench->RemotePath(QStringLiteral("measured.txt")), EarlyInAMinute()));
    QVERIFY(Bench->StartServer(Listing(*Bench, QStringLiteral("LIST"), "UTC")));
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/"), Bench->LocalPath(QStringLiteral("mirror"))));
    QCOMPARE(Bench->Run(slot), Synced(2));
    const QString local = Bench->LocalPath(QStringLiteral("mirror/sub/f.txt"));
    QCOMPARE(TestFiles::Modified(local), ahead);

    QVERIFY(TestFiles::Write(remote, "version B"));
    // Second 35 of the same minute, with the size unchanged: a LIST shows the same entry as before
    // the first run.
    QVERIFY(TestFiles::SetModified(remote, ahead.addSecs(30)));
    // A count of one also shows that measured.txt, whose minute is long over, is not fetched
    // again.
    QCOMPARE(Bench->Run(slot), Synced(1));
    QCOMPARE(TestFiles::Read(local), QByteArray("version B"));
}

void SyncTimesTest::uploadIsComparedLikeWithLikeInEveryZone_data()
{
    QTest::addColumn<QString>("listing");
    QTest::addColumn<bool>("setsTimes");
    QTest::addColumn<QByteArray>("serverZone");
    QTest::addColumn<QByteArray>("clientZone");
    QTest::newRow("MLSD with MFMT, client in Shanghai") << "MLSD" << true << QByteArray("UTC") << QByteArray("Asia/Shanghai");
    QTest::newRow("MLSD without MFMT, client in New York")
        << "MLSD" << false << QByteArray("UTC") << QByteArray("America/New_York");
    QTest::newRow("LIST in UTC with MFMT, client in Shanghai")
        << "LIST" << true << QByteArray("UTC") << QByteArray("Asia/Shanghai");
    QTest::newRow("LIST in UTC without MFMT, client in Shanghai")
        << "LIST" << false << QByteArray("UTC") << QByteArray("Asia/Shanghai");
    // The server's zone must not matter even where the copies keep their arrival time and the
    // client is on the other side of UTC.
    QTest::newRow("LIST in Kathmandu without MFMT, client in New York")
        << "LIST" << false << QByteArray("Asia/Kathmandu") << QByteArray("America/New_York");
    QTest::newRow("LIST in New York with MFMT, client in Shanghai")
        << "LIST" << true << QByteArray("America/New_York") << QByteArray("Asia/Shanghai");
}

void SyncTimesTest::uploadIsComparedLikeWithLikeInEveryZone()
{
    QFETCH(QString, listing);
    QFETCH(bool, setsTimes);
    QFETCH(QByteArray, serverZone);
    QFETCH(QByteArray, clientZone);
    const ScopedTimeZone zone(clientZone);
    const QDateTime changed = EarlyInAMinute();
    const QMap<QString, QDateTime> files {
        {QStringLiteral("a.txt"), changed},
        {QStringLiteral("sub/b.txt"), changed.addSecs(-3600)},
        {QStringLiteral("old.txt"), LongAgo()},
    };
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QVERIFY(TestFiles::Write(Bench->LocalPath(it.key()), "version A"));
        QVERIFY(TestFiles::SetModified(Bench->LocalPath(it.key()), it.value()));
    }
    FtpTestServer::Options options = Listing(*Bench, listing, serverZone);
    if (!setsTimes)
        options.RefusedCommands.append(QStringLiteral("MFMT"));
    QVERIFY(Bench->StartServer(options));
    const int slot = Bench->AddJob(Bench->MakeJob(true, QStringLiteral("/site"), Bench->Local->path()));

    // One second of slack, for stored times may be cut to the whole second: a file stored at
    // 12:00:10.700 and shown as 12:00:10 would otherwise seem older than the start of its own run.
    const QDateTime started = QDateTime::currentDateTime().addSecs(-1);
    QCOMPARE(Bench->Run(slot), Synced(3));
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QDateTime stored = TestFiles::Modified(Bench->RemotePath(QStringLiteral("site/") + it.key()));
        if (setsTimes)
            QCOMPARE(stored, it.value());
        else
            QVERIFY2(stored >= started, qPrintable(it.key()));
    }
    // One MFMT for each uploaded file, or none at all. A client that tried the command and was
    // refused would fail the second case, although its files had arrived.
    QCOMPARE(Bench->Server.ReceivedCommands().filter(QStringLiteral(" MFMT ")).size(), setsTimes ? 3 : 0);
    QCOMPARE(Bench->Run(slot), NoDifferences);

    // Without MFMT the copy carries its arrival time, about two hours later than "changed". An
    // edit dated thirty seconds after "changed" would still be older than that copy, so the steps
    // below prove something only where the time was set.
    if (!setsTimes)
        return;
    // The copy carries the local time, so a same-size change within its minute shows.
    const QString local = Bench->LocalPath(QStringLiteral("a.txt"));
    QVERIFY(TestFiles::Write(local, "version B"));
    QVERIFY(TestFiles::SetModified(local, changed.addSecs(30)));
    QCOMPARE(Bench->Run(slot), Synced(1));
    QCOMPARE(TestFiles::Read(Bench->RemotePath(QStringLiteral("site/a.txt"))), QByteArray("version B"));
    QCOMPARE(Bench->Run(slot), NoDifferences);
}

// A server whose LIST, MDTM and facts all give its local time (vsftpd with
// use_localtime=YES): nothing but an upload shows its offset.
void SyncTimesTest::uploadToAServerGivingLocalTimesAppliesItsOffset_data()
{
    QTest::addColumn<QString>("listing");
    QTest::addColumn<bool>("setsTimes");
    QTest::addColumn<QByteArray>("serverZone");
    QTest::addColumn<QByteArray>("clientZone");
    // Tokyo is nine hours ahead of UTC: a copy stored at 12:00 UTC is given as 21:00. Taken for
    // UTC, it would seem newer than any local edit of the next nine hours, and those edits would
    // not be uploaded.
    QTest::newRow("LIST and MDTM east of UTC, without MFMT")
        << "LIST" << false << QByteArray("Asia/Tokyo") << QByteArray("Asia/Shanghai");
    // Here the error runs the other way. A copy stored at 12:00 UTC is given as 04:00 or 05:00,
    // older than an original changed two hours before the upload, so each run would send it again.
    QTest::newRow("LIST and MDTM west of UTC, without MFMT")
        << "LIST" << false << QByteArray("America/Los_Angeles") << QByteArray("UTC");
    QTest::newRow("MLSD east of UTC, with MFMT") << "MLSD" << true << QByteArray("Asia/Kathmandu") << QByteArray("UTC");
    QTest::newRow("MLSD west of UTC, with MFMT") << "MLSD" << true << QByteArray("America/New_York") << QByteArray("Asia/Shanghai");
}

void SyncTimesTest::uploadToAServerGivingLocalTimesAppliesItsOffset()
{
    QFETCH(QString, listing);
    QFETCH(bool, setsTimes);
    QFETCH(QByteArray, serverZone);
    QFETCH(QByteArray, clientZone);
    const ScopedTimeZone zone(clientZone);
    QTemporaryDir jobFolder;
    QVERIFY(jobFolder.isValid());
    // The folder is new and empty, so the first run finds nothing at this path. Both runs that
    // follow use the same path, and the folder lasts until the test returns.
    Bench->Settings.ClockOffsetPath = jobFolder.filePath(QStringLiteral("tarnwell.INI.clock"));
    const QDateTime changed = EarlyInAMinute();
    for (const QString& name : {QStringLiteral("a.txt"), QStringLiteral("sub/b.txt")}) {
        QVERIFY(TestFiles::Write(Bench->LocalPath(name), "version A"));
        QVERIFY(TestFiles::SetModified(Bench->LocalPath(name), changed));
    }
    FtpTestServer::Options options = Listing(*Bench, listing, serverZone);
    options.LocalTimes = true;
    if (!setsTimes)
        options.RefusedCommands.append(QStringLiteral("MFMT"));
    QVERIFY(Bench->StartServer(options));
    const int slot = Bench->AddJob(Bench->MakeJob(true, QStringLiteral("/site"), Bench->Local->path()));

    QCOMPARE(Bench->Run(slot), Synced(2));
    // West of UTC every file looked older than its local original.
    QCOMPARE(Bench->Run(slot), NoDifferences);
    // East of UTC a same-size change made within the offset after the upload looked older.
    const QString local = Bench->LocalPath(QStringLiteral("a.txt"));
    QVERIFY(TestFiles::Write(local, "version B"));
    // In a later second than the upload's, so that a copy stored without MFMT is older.
    const qint64 uploaded = QDateTime::currentSecsSinceEpoch();
    // Polls until the clock shows a later second, at most for Qt Test's default timeout; normally
    // that takes under a second.
    QTRY_VERIFY(QDateTime::currentSecsSinceEpoch() > uploaded);
    // Dated now and not from "changed": the edit has to be later than the upload, yet well within
    // the zone's offset of it.
    QVERIFY(TestFiles::SetModified(local, QDateTime::currentDateTime()));
    QCOMPARE(Bench->Run(slot), Synced(1));
    QCOMPARE(TestFiles::Read(Bench->RemotePath(QStringLiteral("site/a.txt"))), QByteArray("version B"));
    QCOMPARE(Bench->Run(slot), NoDifferences);
}

void SyncTimesTest::factsWithoutModifyFallBackToMdtmOrKeepTheLocalTime_data()
{
    QTest::addColumn<bool>("mdtm");
    QTest::newRow("MDTM offered") << true;
    QTest::newRow("no MDTM either") << false;
}

void SyncTimesTest::factsWithoutModifyFallBackToMdtmOrKeepTheLocalTime()
{
    QFETCH(bool, mdtm);
    const QDateTime changed = EarlyInAMinute();
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("f.txt")), "version A"));
    QVERIFY(TestFiles::SetModified(Bench->RemotePath(QStringLiteral("f.txt")), changed));
    FtpTestServer::Options options = Bench->ServerOptions();
    // The server still sends facts, but without a modification time, so the listing gives the
    // client nothing to date a file by.
    options.HiddenFacts = QStringList {QStringLiteral("modify")};
    if (!mdtm)
        options.RefusedCommands.append(QStringLiteral("MDTM"));
    QVERIFY(Bench->StartServer(options));
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/"), Bench->LocalPath(QStringLiteral("mirror"))));

    const QDateTime started = QDateTime::currentDateTime().addSecs(-1);
    QCOMPARE(Bench->Run(slot), Synced(1));
    const QString local = Bench->LocalPath(QStringLiteral("mirror/f.txt"));
    QCOMPARE(TestFiles::Read(local), QByteArray("version A"));
    // The exact time where MDTM tells it; otherwise the file keeps the time it arrived.
    if (mdtm)
        QCOMPARE(TestFiles::Modified(local), changed);
    else
        QVERIFY(TestFiles::Modified(local) >= started);
    // Without MDTM the copy keeps its arrival time, about two hours after the remote file's. That
    // gap alone must not count as a difference.
    QCOMPARE(Bench->Run(slot), NoDifferences);
}

void SyncTimesTest::uploadToFactsWithoutModifyAsksMdtmOrComparesTheSize_data()
{
    // Columns and rows go into the table of whichever test is being prepared, so this one gets the
    // same "mdtm" rows. A row added there runs here as well.
    factsWithoutModifyFallBackToMdtmOrKeepTheLocalTime_data();
}

void SyncTimesTest::uploadToFactsWithoutModifyAsksMdtmOrComparesTheSize()
{
    QFETCH(bool, mdtm);
    const QString local = Bench->LocalPath(QStringLiteral("a.txt"));
    QVERIFY(TestFiles::Write(local, "version A"));
    QVERIFY(TestFiles::SetModified(local, EarlyInAMinute()));
    FtpTestServer::Options options = Bench->ServerOptions();
    options.HiddenFacts = QStringList {QStringLiteral("modify")};
    if (!mdtm)
        options.RefusedCommands.append(QStringLiteral("MDTM"));
    QVERIFY(Bench->StartServer(options));
    const int slot = Bench->AddJob(Bench->MakeJob(true, QStringLiteral("/site"), Bench->Local->path()));

    QCOMPARE(Bench->Run(slot), Synced(1));
    QCOMPARE(Bench->Run(slot), NoDifferences);
    // Ten bytes against nine. Where no time can be had, the size is all that tells the versions
    // apart; where MDTM answers, it also spares the test a wait for a later second.
    QVERIFY(TestFiles::Write(local, "version BB"));
    QCOMPARE(Bench->Run(slot), Synced(1));
    QCOMPARE(TestFiles::Read(Bench->RemotePath(QStringLiteral("site/a.txt"))), QByteArray("version BB"));
}

// Builds a main() around QCoreApplication, so no display is needed. The .moc is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(SyncTimesTest)
#include "tst_SyncTimes.moc"
