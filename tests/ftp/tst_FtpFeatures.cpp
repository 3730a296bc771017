/*
 * Feeds FtpFeatures::FromReply the lines of whole feature replies and checks which flags and which
 * lists of MLST facts come out, once for a server that offers much and then for ones that offer
 * little.
 */
#include "ftp/FtpFeatures.h"

#include <QTest>

class FtpFeaturesTest : public QObject {
    Q_OBJECT

private slots:
    void featuresOfRealServersAreRead();
    void emptyReplyOffersNothing();
};

void FtpFeaturesTest::featuresOfRealServersAreRead()
{
    // As ProFTPD answers, facts with and without "*", names in any case.
    const FtpFeatures features = FtpFeatures::FromReply({
        "211-Features:",
        " MFMT",
        " EPSV",
        " utf8",
        " MLST modify*;perm*;size*;type*;unique*;UNIX.group;UNIX.mode;",
        " MDTM",
        " REST STREAM",
        " SIZE",
        "211 End",
    });
    QVERIFY(features.Mlst && features.Mfmt && features.Mdtm && features.Utf8 && features.Size && features.RestStream);
    // Both lists hold lower-case names in the order of the reply. The second one takes just the
    // facts marked with "*", so unix.group and unix.mode are left out of it.
    QCOMPARE(features.MlstFacts, (QByteArrayList {"modify", "perm", "size", "type", "unique", "unix.group", "unix.mode"}));
    QCOMPARE(features.MlstFactsEnabled, (QByteArrayList {"modify", "perm", "size", "type", "unique"}));
}

void FtpFeaturesTest::emptyReplyOffersNothing()
{
    // vsftpd's reply names neither MLST nor MFMT; "REST" without STREAM is no stream restart.
    const FtpFeatures features = FtpFeatures::FromReply({"211-Features:", " EPRT", " MDTM", " REST", " SIZE", "211 End"});
    QVERIFY(!features.Mlst && !features.Mfmt && !features.Utf8 && !features.RestStream);
    QVERIFY(features.Mdtm && features.Size);
    QVERIFY(features.MlstFacts.isEmpty());
    // A reply of a single line has no feature lines between a first and a last one.
    QVERIFY(!FtpFeatures::FromReply({"211 No features"}).Mdtm);
}

QTEST_GUILESS_MAIN(FtpFeaturesTest)
#include "tst_FtpFeatures.moc"
