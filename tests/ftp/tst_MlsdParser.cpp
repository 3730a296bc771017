/*
 * Checks how MLSD listing lines become FtpFindRecord entries. ParseLine takes one line, splits the
 * facts from the name and returns an empty optional when the line is no usable entry; ParseReply
 * cuts a whole reply into lines and keeps the entries. Names and link targets are decoded with the
 * code page given to the parser, while their raw bytes stay in the record. One table lists lines
 * that must give a record, the other lines that must not.
 */
#include "ftp/MlsdParser.h"

#include <QStringEncoder>
#include <QTest>

class MlsdParserTest : public QObject {
    Q_OBJECT

private slots:
    void lineGivesFactsAndTheExactName_data();
    void lineGivesFactsAndTheExactName();
    void linesThatAreNoEntryYieldNothing_data();
    void linesThatAreNoEntryYieldNothing();
    void replyIsCutIntoLines();
    void gbkNamesDecodeWithTheGbkCodePage();
};

void MlsdParserTest::lineGivesFactsAndTheExactName_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("directory");
    QTest::addColumn<bool>("link");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QDateTime>("modified"); // invalid: no exact time
    QTest::addColumn<QString>("unique");
    QTest::addColumn<QString>("linkTarget");

    const QDateTime time(QDate(2023, 6, 15), QTime(13, 45, 27), Qt::UTC);
    QTest::newRow("file with every fact") << QByteArray("type=file;size=1024;modify=20230615134527;perm=adfrw;unique=801U1A; notes.txt")
                                          << "notes.txt" << false << false << qint64(1024) << time << "801U1A" << "";
    // A folder reports -1 even though the server sent size=4096, the same value a link without a
    // size fact gets below.
    QTest::newRow("folder, its size dropped") << QByteArray("type=dir;sizd=4096;size=4096;modify=20230615134527; docs") << "docs" << true
                                              << false << qint64(-1) << time << "" << "";
    // 5,000,000,000 is above 4,294,967,296, so a size held in 32 bits at any step would come out
    // wrong.
    QTest::newRow("beyond 4 GiB") << QByteArray("type=file;size=5000000000;modify=20230615134527; big.iso") << "big.iso" << false << false
                                  << qint64(5'000'000'000LL) << time << "" << "";
    // The digits after the dot are a decimal fraction: .25 means 250 milliseconds, not 25.
    QTest::newRow("fractions of a second") << QByteArray("type=file;size=1;modify=20230615134527.25; f") << "f" << false << false << qint64(1)
                                           << time.addMSecs(250) << "" << "";
    QTest::newRow("facts in any case") << QByteArray("Type=File;Size=5;Modify=20230615134527; X") << "X" << false << false << qint64(5) << time
                                       << "" << "";
    // Three spaces follow the last semicolon. The first is the separator and the other two belong
    // to the name, so the name must not be trimmed.
    QTest::newRow("leading spaces are the name's") << QByteArray("type=file;size=1;modify=20230615134527;   two spaces") << "  two spaces"
                                                   << false << false << qint64(1) << time << "" << "";
    // The first space ends the facts. Searching for the last "; " instead would cut this name down
    // to b[1].
    QTest::newRow("a semicolon and a space in the name") << QByteArray("type=file;size=1; a; b[1]") << "a; b[1]" << false << false << qint64(1)
                                                         << QDateTime() << "" << "";
    QTest::newRow("leading dash, Chinese") << QByteArray("type=file;size=2;modify=20230615134527; -资料 .txt") << "-资料 .txt" << false << false
                                           << qint64(2) << time << "" << "";
    QTest::newRow("symlink") << QByteArray("type=OS.unix=symlink;size=9;modify=20230615134527; link") << "link" << false << true << qint64(9)
                             << time << "" << "";
    // The target travels inside the type fact, after the colon, and ends at the next semicolon.
    QTest::newRow("slink with its target") << QByteArray("type=OS.unix=slink:/home/u/docs;modify=20230615134527; docs-link") << "docs-link"
                                           << false << true << qint64(-1) << time << "" << "/home/u/docs";
    // The time has ten digits and lacks minutes and seconds. That costs the entry its exact time,
    // but not its place in the listing.
    QTest::newRow("unreadable time") << QByteArray("type=file;size=3;modify=2023061513; t") << "t" << false << false << qint64(3) << QDateTime()
                                     << "" << "";
    // The undecodable bytes put the name in its escaped form, where the literal percent turns into
    // %25 as well.
    QTest::newRow("bytes that are no UTF-8") << QByteArray("type=file;size=1; a%\xb1\xb8.txt") << "a%25%B1%B8.txt" << false << false
                                             << qint64(1) << QDateTime() << "" << "";
    QTest::newRow("slink target that is no UTF-8") << QByteArray("type=OS.unix=slink:/d\xb7\xdd; l") << "l" << false << true << qint64(-1)
                                                   << QDateTime() << "" << "/d%B7%DD";
}

void MlsdParserTest::lineGivesFactsAndTheExactName()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, name);
    QFETCH(bool, directory);
    QFETCH(bool, link);
    QFETCH(qint64, size);
    QFETCH(QDateTime, modified);
    QFETCH(QString, unique);
    QFETCH(QString, linkTarget);
    MlsdParser parser("UTF-8");
    const std::optional<FtpFindRecord> record = parser.ParseLine(line);
    // Stops the test when no record came back, so the optional is not dereferenced while empty.
    QVERIFY(record);
    QCOMPARE(record->Name, name);
    QCOMPARE(record->IsDirectory, directory);
    QCOMPARE(record->IsLink, link);
    QCOMPARE(record->Size, size);
    QCOMPARE(record->HasExactTime, modified.isValid());
    if (modified.isValid()) {
        QCOMPARE(record->ExactTime, modified);
        // QDateTime equality compares moments, so a local time for the same instant would pass the
        // check above. The time spec needs its own check.
        QCOMPARE(record->ExactTime.timeSpec(), Qt::UTC);
        // The engine reads LastWrite as local time.
        QCOMPARE(record->LastWrite.ToLocalDateTime(), modified.toLocalTime());
        QVERIFY(record->HasListedYear);
    }
    QCOMPARE(record->Unique, unique);
    QCOMPARE(record->LinkTarget, linkTarget);
    // Commands about the entry name it with the bytes the server sent.
    QVERIFY(line.endsWith(QByteArray(' ' + record->RawName)));
    // The raw target is looked up between its colon and semicolon, which shows that it is neither
    // cut short nor escaped. For the last row it holds the bytes B7 DD, while LinkTarget holds
    // %B7%DD.
    if (!linkTarget.isEmpty())
        QVERIFY(line.contains(QByteArray(':' + record->RawLinkTarget + ';')));
}

void MlsdParserTest::linesThatAreNoEntryYieldNothing_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("the folder itself") << QByteArray("type=cdir;modify=20230615134527; .");
    QTest::newRow("its parent") << QByteArray("type=pdir;modify=20230615134527; ..");
    QTest::newRow("a full-path cdir") << QByteArray("type=cdir;modify=20230615134527; /home/u/tree");
    QTest::newRow("a device") << QByteArray("type=OS.unix=chr-13/29;modify=20230615134527; tty");
    QTest::newRow("no separator") << QByteArray("type=file;size=1;modify=20230615134527;name");
    // The separator is present but nothing follows it, unlike the row above, where the space
    // itself is absent.
    QTest::newRow("no name") << QByteArray("type=file;size=1; ");
    QTest::newRow("a line break inside") << QByteArray("type=file;size=1; a\rb");
    QTest::newRow("no facts") << QByteArray(" bare");
    QTest::newRow("facts without a type") << QByteArray("size=1;modify=20230615134527; untyped");
    // Here the type is an ordinary dir, so the name has to cause the refusal. Accepted as
    // children, . and .. would lead a recursive walk back to the same folder or up to its parent.
    QTest::newRow("a folder named .") << QByteArray("type=dir;modify=20230615134527; .");
    QTest::newRow("a folder named ..") << QByteArray("type=dir;modify=20230615134527; ..");
    QTest::newRow("a file named ..") << QByteArray("type=file;size=1; ..");
    // An entry names something directly inside the listed folder. A slash would turn the name into
    // a path that can point elsewhere.
    QTest::newRow("a name with a slash") << QByteArray("type=file;size=1; ../../etc/passwd");
    QTest::newRow("a name ending in a slash") << QByteArray("type=dir; sub/");
    // The length 21 covers the bytes up to and including b; without it the array would end at the
    // NUL and the line would pass as a file named a.
    QTest::newRow("a name with NUL") << QByteArray("type=file;size=1; a\0b", 21);
}

void MlsdParserTest::linesThatAreNoEntryYieldNothing()
{
    QFETCH(QByteArray, line);
    MlsdParser parser("UTF-8");
    QVERIFY(!parser.ParseLine(line));
}

void MlsdParserTest::replyIsCutIntoLines()
{
    MlsdParser parser("UTF-8");
    // Five lines go in and three records come out: the cdir line and the blank one are dropped
    // without ending the parse. Both CR LF and bare LF end a line, and the last entry counts
    // although no line end follows it.
    const QList<FtpFindRecord> records = parser.ParseReply(
        "type=cdir;modify=20230615134527; .\r\n"
        "type=file;size=1;modify=20230615134527; a.txt\r\n"
        "\r\n"
        "type=dir;modify=20230615134527; sub dir\n"
        "type=file;size=2;modify=20230615134527; last");
    QCOMPARE(records.size(), 3);
    QCOMPARE(records[0].Name, QStringLiteral("a.txt"));
    QCOMPARE(records[1].Name, QStringLiteral("sub dir"));
    QVERIFY(records[1].IsDirectory);
    QCOMPARE(records[2].Name, QStringLiteral("last"));
    QCOMPARE(records[2].Size, 2);
}

void MlsdParserTest::gbkNamesDecodeWithTheGbkCodePage()
{
    // GBK is not among the encodings built into QStringConverter, so this test needs a Qt build
    // that can supply it by name.
    QStringEncoder gbk("GBK");
    MlsdParser parser("GBK");
    // The encoder call returns a proxy object, which the QByteArray conversion turns into bytes
    // before they are joined to the facts.
    const QByteArray line = "type=file;size=10; " + QByteArray(gbk(QStringLiteral("备份.zip")));
    const std::optional<FtpFindRecord> record = parser.ParseLine(line);
    QVERIFY(record);
    QCOMPARE(record->Name, QStringLiteral("备份.zip"));
}

QTEST_GUILESS_MAIN(MlsdParserTest)
#include "tst_MlsdParser.moc"
