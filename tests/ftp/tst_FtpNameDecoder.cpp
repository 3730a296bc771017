/*
 * Checks how raw file name bytes become text under a code page, and how clashes between such names
 * are settled. A table drives Decode with bytes that decode whole and bytes that do not; the
 * latter must come out in percent-hex with the escaped flag set. The clash tests fill RawName,
 * Name and NameEscaped through Listed first, then let MakeEscapedNamesUnique rewrite the whole
 * list in place.
 */
#include "ftp/EscapedNames.h"
#include "ftp/FtpNameDecoder.h"

#include <QSet>
#include <QTest>

class FtpNameDecoderTest : public QObject {
    Q_OBJECT

private slots:
    void namesDecodeOrAreSpeltByTheirBytes_data();
    void namesDecodeOrAreSpeltByTheirBytes();
    void namesDifferingInUndecodableBytesStayApart();
    void escapedNameMeetingAListedNameIsMarked();
    void escapedNameListedTwiceKeepsOneSpelling();
};

void FtpNameDecoderTest::namesDecodeOrAreSpeltByTheirBytes_data()
{
    QTest::addColumn<QByteArray>("codePage");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("escaped");

    QTest::newRow("UTF-8 Chinese") << QByteArray("UTF-8") << QByteArray("\xe4\xb8\xad\xe6\x96\x87.txt") << QStringLiteral(u"中文.txt") << false;
    QTest::newRow("UTF-8 percent kept when all decodes") << QByteArray("UTF-8") << QByteArray("100%25.txt") << QStringLiteral("100%25.txt")
                                                         << false;
    QTest::newRow("UTF-8 replacement character that was listed") << QByteArray("UTF-8") << QByteArray("a\xef\xbf\xbd")
                                                                 << QStringLiteral(u"a\uFFFD") << false;
    QTest::newRow("GBK bytes under UTF-8") << QByteArray("UTF-8") << QByteArray("\xb1\xb8\xb7\xdd.zip") << QStringLiteral("%B1%B8%B7%DD.zip")
                                           << true;
    QTest::newRow("UTF-8 cut inside a character") << QByteArray("UTF-8") << QByteArray("x\xe4\xb8") << QStringLiteral("x%E4%B8") << true;
    QTest::newRow("UTF-8 percent escaped beside a bad byte") << QByteArray("UTF-8") << QByteArray("50%\xff") << QStringLiteral("50%25%FF")
                                                             << true;
    QTest::newRow("UTF-8 good characters kept beside bad bytes") << QByteArray("UTF-8") << QByteArray("\xe4\xb8\xad\xff\xe6\x96\x87")
                                                                 << QStringLiteral(u"中%FF文") << true;
    QTest::newRow("UTF-8 encoded surrogate") << QByteArray("UTF-8") << QByteArray("\xed\xa0\x80") << QStringLiteral("%ED%A0%80") << true;
    // The literal is split because a hex escape takes every hex digit after it, and the b would
    // join \xaf. C0 AF is an overlong form of the slash; if it decoded, the name would gain a path
    // separator.
    QTest::newRow("UTF-8 overlong slash") << QByteArray("UTF-8") << QByteArray("a\xc0\xaf" "b") << QStringLiteral("a%C0%AFb") << true;
    QTest::newRow("GBK Chinese") << QByteArray("GBK") << QByteArray("\xb1\xb8\xb7\xdd.zip") << QStringLiteral(u"备份.zip") << false;
    QTest::newRow("GBK cut inside a character") << QByteArray("GBK") << QByteArray("x\xd6") << QStringLiteral("x%D6") << true;
    // GBK pairs E2 with 82, which leaves AC before the dot. A dot is no trail byte, so AC alone is
    // spelt out and .txt survives.
    QTest::newRow("UTF-8 euro sign under GBK") << QByteArray("GBK") << QByteArray("\xe2\x82\xac.txt") << QStringLiteral(u"鈧%AC.txt")
                                               << true;
    QTest::newRow("GBK byte FF, which ICU answers with a private-use character")
        << QByteArray("GBK") << QByteArray("a\xff\xb1\xb8") << QStringLiteral(u"a%FF备") << true;
    QTest::newRow("GBK bad trail byte") << QByteArray("GBK") << QByteArray("\x81\x20z") << QStringLiteral("%81 z") << true;
    QTest::newRow("unknown code page reads UTF-8") << QByteArray("no-such-code-page") << QByteArray("\xe4\xb8\xad\xff")
                                                   << QStringLiteral(u"中%FF") << true;
}

void FtpNameDecoderTest::namesDecodeOrAreSpeltByTheirBytes()
{
    QFETCH(QByteArray, codePage);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    QFETCH(bool, escaped);
    FtpNameDecoder decoder(codePage);
    // Starts as the opposite of the expected flag, so the second check passes only if Decode
    // writes it, for false as well as true.
    bool wasEscaped = !escaped;
    QCOMPARE(decoder.Decode(bytes, &wasEscaped), name);
    QCOMPARE(wasEscaped, escaped);
}

// Before, each bad byte became U+FFFD, and these four names one local file.
void FtpNameDecoderTest::namesDifferingInUndecodableBytesStayApart()
{
    FtpNameDecoder decoder("UTF-8");
    QSet<QString> names;
    // The third name holds the text %B9 where the second holds the byte B9. Its percent becomes
    // %25, so %B1%25B9.txt stays apart from %B1%B9.txt.
    for (const QByteArray& bytes : {QByteArray("\xb1\xb8.txt"), QByteArray("\xb1\xb9.txt"), QByteArray("\xb1%B9.txt"), QByteArray("\xb1\xb8\xb8.txt")})
        names.insert(decoder.Decode(bytes));
    QCOMPARE(names.size(), 4);
}

FtpFindRecord Listed(const QByteArray& bytes)
{
    static FtpNameDecoder decoder("UTF-8");
    FtpFindRecord record;
    record.RawName = bytes;
    record.Name = decoder.Decode(bytes, &record.NameEscaped);
    return record;
}

void FtpNameDecoderTest::escapedNameMeetingAListedNameIsMarked()
{
    // The first name is escaped to %B1%B8.txt, which the second already has as plain listed text.
    // The marker goes before the extension, and as the third name occupies %~2, the first moves on
    // to %~3. %FF meets no other name and gets no marker.
    QList<FtpFindRecord> records {Listed("\xb1\xb8.txt"), Listed("%B1%B8.txt"), Listed("%B1%B8%~2.txt"), Listed("\xff")};
    MakeEscapedNamesUnique(&records);
    // The name that decoded keeps its text wherever it stands in the listing.
    QCOMPARE(records[0].Name, QStringLiteral("%B1%B8%~3.txt"));
    QCOMPARE(records[1].Name, QStringLiteral("%B1%B8.txt"));
    QCOMPARE(records[2].Name, QStringLiteral("%B1%B8%~2.txt"));
    QCOMPARE(records[3].Name, QStringLiteral("%FF"));
}

void FtpNameDecoderTest::escapedNameListedTwiceKeepsOneSpelling()
{
    // Both B1 records clash with the listed text %B1, but not with each other: equal raw bytes
    // mean the same file name, so both become %B1%~2.
    QList<FtpFindRecord> records {Listed("\xb1"), Listed("%B1"), Listed("\xb1")};
    MakeEscapedNamesUnique(&records);
    QCOMPARE(records[0].Name, QStringLiteral("%B1%~2"));
    QCOMPARE(records[2].Name, records[0].Name);
}

QTEST_GUILESS_MAIN(FtpNameDecoderTest)
#include "tst_FtpNameDecoder.moc"
