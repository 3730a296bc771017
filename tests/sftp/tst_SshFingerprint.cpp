/*
 * Checks how a SHA-256 key digest is printed as a fingerprint, and which pinned texts count as
 * well formed and as the same key.
 */
#include "sftp/SshFingerprint.h"

#include <QTest>

class SshFingerprintTest : public QObject {
    Q_OBJECT

private slots:
    void digestIsWrittenAsSshKeygenPrintsIt();
    void pinsCompare_data();
    void pinsCompare();
};

void SshFingerprintTest::digestIsWrittenAsSshKeygenPrintsIt()
{
    // ssh-keygen -l of a key whose SHA-256 digest is 32 zero bytes prints this.
    QCOMPARE(SshFingerprint::FromDigest(QByteArray(32, '\0')),
        QStringLiteral("SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
}

void SshFingerprintTest::pinsCompare_data()
{
    QTest::addColumn<QString>("pinned");
    QTest::addColumn<bool>("wellFormed");
    QTest::addColumn<bool>("same");
    const QString fingerprint = SshFingerprint::FromDigest(QByteArray(32, '\x5a'));
    // Drops the seven characters of "SHA256:", leaving 43 Base64 characters: 32 bytes encode to
    // 44, and the last one is padding.
    const QString body = fingerprint.mid(7);
    QTest::newRow("as printed") << fingerprint << true << true;
    QTest::newRow("padded, blanks around") << QStringLiteral("  SHA256:") + body + QStringLiteral("=  ") << true << true;
    QTest::newRow("prefix in lower case") << QStringLiteral("sha256:") + body << true << true;
    QTest::newRow("another key") << SshFingerprint::FromDigest(QByteArray(32, '\x5b')) << true << false;
    // Base64 is case-sensitive, so the lowered body, "wlpa" for "Wlpa", is still well formed but
    // names another digest.
    QTest::newRow("base64 in other case") << QStringLiteral("SHA256:") + body.toLower() << true << false;
    QTest::newRow("no prefix") << body << false << false;
    QTest::newRow("MD5 form") << QStringLiteral("MD5:5a:5a:5a:5a:5a:5a:5a:5a:5a:5a:5a:5a:5a:5a:5a:5a") << false << false;
    // Leaves 39 of the 43 characters, enough for only 29 bytes.
    QTest::newRow("too short") << fingerprint.chopped(4) << false << false;
    // The length stays at 43, so only the bad character can make this row fail.
    QTest::newRow("not base64") << QStringLiteral("SHA256:") + body.chopped(1) + QStringLiteral("!") << false << false;
    QTest::newRow("empty") << QString() << false << false;
}

void SshFingerprintTest::pinsCompare()
{
    QFETCH(QString, pinned);
    QFETCH(bool, wellFormed);
    QFETCH(bool, same);
    const QString fingerprint = SshFingerprint::FromDigest(QByteArray(32, '\x5a'));
    QCOMPARE(SshFingerprint::IsWellFormed(pinned), wellFormed);
    // A malformed pin has to compare as different, so no row pairs false with true.
    QCOMPARE(SshFingerprint::Same(pinned, fingerprint), same);
}

QTEST_GUILESS_MAIN(SshFingerprintTest)
#include "tst_SshFingerprint.moc"
