/*
 * Checks how the sync engine reads listings, dates listed files, splits and encodes names, and
 * replaces a connection, by calling its methods directly instead of running a job. QTest calls
 * init() before each test and each data row, so every case starts with a new bench whose settings
 * the engine has already taken. A test that changes Settings afterwards has to call TakeSettings
 * again. Tests that need a server fill in its options first, since StartServer receives them, and
 * connect only then. Each _data slot supplies the rows for the slot of the same name.
 */
#include "support/SyncTestBench.h"

#include <QStringEncoder>
#include <QTcpServer>
#include <QTest>

#include <tuple>

class FtpSyncEngineTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void remoteListingGivesNamesAndSizes();
    void sizeQueryReadsTheRawListing_data();
    void sizeQueryReadsTheRawListing();
    void listedTimeOfDayTakesTheMostRecentYearThatFits_data();
    void listedTimeOfDayTakesTheMostRecentYearThatFits();
    void namePartIsWhatFollowsTheLastSlash_data();
    void namePartIsWhatFollowsTheLastSlash();
    void namesAreConvertedToTheServerCodePage();
    void connectClosesThePreviousConnectionEvenWhenItFails();

private:
    // Held by pointer so that init() can replace the whole bench; the previous server, engine and
    // temporary folders are destroyed with it.
    std::unique_ptr<SyncTestBench> Bench;
};

void FtpSyncEngineTest::init()
{
    Bench = std::make_unique<SyncTestBench>();
    QVERIFY(Bench->IsValid());
    Bench->Engine.TakeSettings(Bench->Settings);
}

// The canned lines mix what the engine must drop, keep and look up again: the two dot entries
// vanish, the folder keeps its listed 4096, and 5000000000 would not fit in 32 bits. The device
// line has "1,   3" where a size would stand, so its 77 can only come from the second canned
// listing.
void FtpSyncEngineTest::remoteListingGivesNamesAndSizes()
{
    FtpTestServer::Options options = Bench->ServerOptions();
    options.CannedListings.insert(QStringLiteral("/pub"),
        "drwxr-xr-x   4 user     users        4096 Jan 01  2020 .\r\n"
        "drwxr-xr-x   4 user     users        4096 Jan 01  2020 ..\r\n"
        "drwxr-xr-x   2 user     users        4096 Jan 01  2020 docs\r\n"
        "-rw-r--r--   1 user     users        1024 Jan 01  2020 a.txt\r\n"
        "-rw-r--r--   1 user     users  5000000000 Jan 01  2020 big.iso\r\n"
        "crw-r--r--   1 user     users      1,   3 Jan 01  2020 device\r\n");
    // The device's listing gives no size, so the engine asks for it on its own.
    options.CannedListings.insert(QStringLiteral("/pub/device"), "-rw-r--r--   1 user     group    77 Jan 01  2020 device\r\n");
    QVERIFY(Bench->StartServer(options));
    QVERIFY(Bench->Engine.Connect(Bench->Server.Host(), Bench->Server.User(), Bench->Server.Password(), Bench->Server.Port(), true));
    QList<RemoteEntry> entries;
    QVERIFY(Bench->Engine.ListRemoteEntries(QStringLiteral("/pub"), &entries));
    using Entry = std::tuple<QString, QByteArray, bool, qint64>;
    // Plain tuples let one comparison cover the order, the count and the four fields of the
    // entries, raw name bytes included.
    QList<Entry> values;
    for (const RemoteEntry& entry : std::as_const(entries))
        values.append(Entry {entry.Listed.Name, entry.Listed.RawName, entry.Listed.IsDirectory, entry.Listed.Size});
    QCOMPARE(values,
        (QList<Entry> {{QStringLiteral("docs"), "docs", true, 4096}, {QStringLiteral("a.txt"), "a.txt", false, 1024},
            {QStringLiteral("big.iso"), "big.iso", false, 5'000'000'000}, {QStringLiteral("device"), "device", false, 77}}));

    // entries still holds the four results from above, so this also shows that a failed listing
    // empties the caller's list.
    QVERIFY(!Bench->Engine.ListRemoteEntries(QStringLiteral("/missing"), &entries));
    QVERIFY(entries.isEmpty());
}

// Each row gives the raw reply to a LIST of one path and the size to be read from it. The rows
// differ in what can guide the search for the number: the word "group", a fixed width before the
// name, or little text at all.
void FtpSyncEngineTest::sizeQueryReadsTheRawListing_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<qint64>("size");
    QTest::newRow("after a group column named group")
        << "/big.iso" << QByteArray("-rw-r--r--    1   user    group      5000000000   Jan 01 12:00    big.iso\r\n")
        << qint64(5'000'000'000LL);
    QTest::newRow("one space after group")
        << "/big.iso" << QByteArray("-rw-r--r-- 1 user group 5000000000 Jan 01 12:00 big.iso\r\n") << qint64(5'000'000'000LL);
    // The group here is "staff", so the word "group" cannot help. The ten digits are padded with
    // seven spaces to fill the 17 bytes.
    QTest::newRow("right-aligned in the 17 bytes before the name")
        << "/pub/big.iso"
        << QByteArray("-rw-r--r--   1 owner    staff ") + QByteArray("5000000000").rightJustified(17, ' ') + QByteArray(" big.iso\r\n")
        << qint64(5'000'000'000LL);
    // The line does contain a 12, but with neither the word nor the requested name to go by, the
    // answer is 0 and not a guess.
    QTest::newRow("neither group nor name") << "/big.iso" << QByteArray("-rw-r--r--   1 owner    staff   12 Jan 01 12:00 other\r\n")
                                            << qint64(0);
    // Only five bytes stand before the name, so a reader that steps back 17 bytes must stop at the
    // start of the reply.
    QTest::newRow("name near the start") << "/x" << QByteArray("  42 x\r\n") << qint64(42);
    QTest::newRow("empty reply") << "/big.iso" << QByteArray() << qint64(0);
}

void FtpSyncEngineTest::sizeQueryReadsTheRawListing()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, listing);
    QFETCH(qint64, size);
    FtpTestServer::Options options = Bench->ServerOptions();
    options.CannedListings.insert(path, listing);
    QVERIFY(Bench->StartServer(options));
    QVERIFY(Bench->Engine.Connect(Bench->Server.Host(), Bench->Server.User(), Bench->Server.Password(), Bench->Server.Port(), true));
    QCOMPARE(Bench->Engine.QueryRemoteSize(path), size);
    // The server records each command behind the number of its connection, so this expects the
    // full path in a LIST on the first one.
    QVERIFY(Bench->Server.ReceivedCommands().contains(QStringLiteral("1 LIST ") + path));
    // The connection is fit for the next call.
    QCOMPARE(Bench->Engine.QueryRemoteSize(path), size);
}

void FtpSyncEngineTest::listedTimeOfDayTakesTheMostRecentYearThatFits_data()
{
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<bool>("yearListed");
    QTest::addColumn<int>("year");
    // Seen on 10 March 2025; every listed time says 2019. A time of day
    // means the most recent year that does not put the date in the future,
    // the same rule the listing parser follows.
    QTest::newRow("time of day, earlier this month") << 3 << 3 << 14 << 30 << false << 2025;
    // Day 25 is greater than today's 10, yet January has passed: the month has to be compared
    // before the day.
    QTest::newRow("time of day, earlier month, later day") << 1 << 25 << 14 << 30 << false << 2025;
    QTest::newRow("time of day, month ahead") << 4 << 1 << 14 << 30 << false << 2024;
    // 23:30 lies ahead of the 09:00 clock but on the same date, and the year stays 2025. The next
    // row, two days ahead, falls back to 2024; no row settles what happens for tomorrow.
    QTest::newRow("time of day, later today") << 3 << 10 << 23 << 30 << false << 2025;
    QTest::newRow("time of day, two days ahead") << 3 << 12 << 14 << 30 << false << 2024;
    // 00:00 is not taken as a listed time of day, so the year passed in stands even with
    // yearListed false.
    QTest::newRow("midnight keeps its year") << 3 << 3 << 0 << 0 << false << 2019;
    QTest::newRow("year given by the listing") << 3 << 3 << 14 << 30 << true << 2019;
}

void FtpSyncEngineTest::listedTimeOfDayTakesTheMostRecentYearThatFits()
{
    QFETCH(int, month);
    QFETCH(int, day);
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(bool, yearListed);
    QFETCH(int, year);
    const qint64 now = QDateTime(QDate(2025, 3, 10), QTime(9, 0), Qt::LocalTime).toSecsSinceEpoch();
    // A fixed clock keeps the expected years valid whenever the test runs.
    Bench->Settings.Now = [now] { return now; };
    Bench->Engine.TakeSettings(Bench->Settings);
    CalendarTime listed;
    // 2019 differs from both 2025 and 2024, so the result shows whether the year was kept or
    // worked out.
    listed.Year = 2019;
    listed.Month = month;
    listed.Day = day;
    listed.Hour = hour;
    listed.Minute = minute;
    const CalendarTime converted = Bench->Engine.ConvertListedTime(listed, yearListed);
    QCOMPARE(converted.Year, year);
    QCOMPARE(converted.Month, month);
    QCOMPARE(converted.Day, day);
    QCOMPARE(converted.Hour, hour);
    QCOMPARE(converted.Minute, minute);
}

void FtpSyncEngineTest::namePartIsWhatFollowsTheLastSlash_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::newRow("root file") << "/big.iso" << "big.iso";
    QTest::newRow("nested") << "/pub/dir/f.zip" << "f.zip";
    QTest::newRow("trailing slash") << "/pub/" << "";
    // Without a slash the result is empty, not the whole text, so a bare file name cannot be
    // passed through NamePart unchanged.
    QTest::newRow("no slash") << "big.iso" << "";
}

void FtpSyncEngineTest::namePartIsWhatFollowsTheLastSlash()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QCOMPARE(FtpSyncEngine::NamePart(path), name);
}

void FtpSyncEngineTest::namesAreConvertedToTheServerCodePage()
{
    // With the settings untouched, names go out as UTF-8: six bytes for these two characters,
    // against four in GBK.
    QCOMPARE(Bench->Engine.ToAnsi(QStringLiteral("备份")), QStringLiteral("备份").toUtf8());
    Bench->Settings.CodePage = "GBK";
    Bench->Engine.TakeSettings(Bench->Settings);
    // The expected bytes come from Qt's own encoder, so the Qt build must know GBK by name, as one
    // with ICU does.
    QStringEncoder gbk("GBK");
    QCOMPARE(Bench->Engine.ToAnsi(QStringLiteral("备份")), QByteArray(gbk(QStringLiteral("备份"))));
}

void FtpSyncEngineTest::connectClosesThePreviousConnectionEvenWhenItFails()
{
    QVERIFY(Bench->StartServer());
    QVERIFY(Bench->Engine.Connect(Bench->Server.Host(), Bench->Server.User(), Bench->Server.Password(), Bench->Server.Port(), true));
    // Listening briefly makes the system pick a free port; once closed, nothing answers there and
    // the connect below is refused.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 deadPort = probe.serverPort();
    probe.close();
    QVERIFY(!Bench->Engine.Connect(QStringLiteral("127.0.0.1"), QStringLiteral("u"), QStringLiteral("p"), deadPort, true));
    QVERIFY(!Bench->Engine.GetErrorText().isEmpty());
    QList<RemoteEntry> entries;
    // The first server is still running and would answer this, so the failure shows that the old
    // connection is no longer in use.
    QVERIFY(!Bench->Engine.ListRemoteEntries(QStringLiteral("/"), &entries));
    // The server may note the QUIT a little after Connect has returned, hence the retrying check.
    QTRY_VERIFY(Bench->Server.ReceivedCommands().contains(QStringLiteral("1 QUIT")));
}

QTEST_GUILESS_MAIN(FtpSyncEngineTest)
#include "tst_FtpSyncEngine.moc"
