/*
 * Protects secrets with DataProtection and reads them back under a machine id that the tests
 * supply in a file named by an environment variable. Protect yields a text with a marker, and
 * Unprotect tells by its result whether a text was decrypted, was plain because it has no marker,
 * or could not be read, in which case the output string is emptied. An object reads the id on
 * first use and keeps it, so tests that switch ids build a new object afterwards. init sets a
 * fresh folder and id, and cleanup removes the variable, which would otherwise outlive the folder
 * it points into.
 */
#include "platform/DataProtection.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace {

// DataProtection takes the path of the machine id file from this variable, which lets the id
// change from test to test.
constexpr char MachineIdVariable[] = "TARNWELL_MACHINE_ID_FILE";

QString S(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

class DataProtectionTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void roundTrips_data();
    void roundTrips();
    void storedFormIsMarkerAndBase64OfNonceCipherTextAndTag();
    void readsWhatEarlierVersionsStored_data();
    void readsWhatEarlierVersionsStored();
    void emptySecretIsStoredEmpty();
    void twoProtectionsOfOneSecretDifferButBothDecrypt();
    void anotherMachineIdCannotRead();
    void machineIdIsReadTrimmed();
    void machineIdIsReadOnFirstUseThenKept();
    void damagedTextIsUnreadable_data();
    void damagedTextIsUnreadable();
    void textWithoutMarkerIsPlain_data();
    void textWithoutMarkerIsPlain();
    void withoutMachineIdNothingIsProtected_data();
    void withoutMachineIdNothingIsProtected();
    void secretPointerMayBeNull();
    void randomInputNeverCrashes();

private:
    // Writes the id into Dir and points the variable at it. Using the same name twice overwrites
    // the earlier file.
    QString UseMachineId(const QByteArray& id, const QString& name = QStringLiteral("machine-id"));

    std::unique_ptr<QTemporaryDir> Dir;
};

void DataProtectionTest::init()
{
    Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(Dir->isValid());
    UseMachineId("0123456789abcdef0123456789abcdef\n");
}

void DataProtectionTest::cleanup()
{
    qunsetenv(MachineIdVariable);
    Dir.reset();
}

// QVERIFY returns without a value when it fails, which a function returning a QString cannot do,
// so a failed write ends the process through qFatal.
QString DataProtectionTest::UseMachineId(const QByteArray& id, const QString& name)
{
    const QString path = Dir->filePath(name);
    if (!WriteFile(path, id))
        qFatal("cannot write the machine id file");
    qputenv(MachineIdVariable, QFile::encodeName(path));
    return path;
}

void DataProtectionTest::roundTrips_data()
{
    QTest::addColumn<QString>("secret");
    QTest::newRow("ASCII") << S("s3cret!");
    QTest::newRow("Chinese") << S("密码：备份数据");
    // The sample has 8 characters, repeated 125 times. Quotes, "=" and ";" are in it because the
    // stored text ends up in a job file.
    QTest::newRow("1,000 characters") << QString(S("密a b\"c=;")).repeated(125);
    QTest::newRow("outside the BMP") << S("pass😀word");
    // The marker counts at the start of a stored text alone; inside a secret it is text like any
    // other.
    QTest::newRow("blanks and marker inside") << S("  TWP1: not a marker here  ");
    QTest::newRow("one character") << S("x");
}

void DataProtectionTest::roundTrips()
{
    QFETCH(QString, secret);
    DataProtection protection;
    QVERIFY(protection.IsAvailable());
    const QString stored = protection.Protect(secret);
    QVERIFY(!stored.isEmpty());
    QVERIFY(DataProtection::HasMarker(stored));
    // A very short secret such as "x" can turn up in base64 by chance, so the check for readable
    // remains starts at five UTF-16 units.
    if (secret.size() > 4)
        QVERIFY(!stored.contains(secret));

    // Another instance on the same machine (another account, the service) reads it.
    DataProtection other;
    // The junk shows that Unprotect replaces what the string held before.
    QString back = S("junk");
    QCOMPARE(other.Unprotect(stored, &back), DataProtection::Result::Unprotected);
    QCOMPARE(back, secret);
}

void DataProtectionTest::storedFormIsMarkerAndBase64OfNonceCipherTextAndTag()
{
    DataProtection protection;
    const QString secret = S("密码");
    const QString stored = protection.Protect(secret);
    QVERIFY(stored.startsWith(S("TWP1:")));
    const auto decoded = QByteArray::fromBase64Encoding(stored.mid(5).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    QVERIFY(decoded);
    // 12 bytes of nonce, cipher text as long as the secret in UTF-8, and 16 bytes of tag. The two
    // Chinese characters take 6 bytes, so 12 + 6 + 16 = 34.
    QCOMPARE(decoded.decoded.size(), 12 + secret.toUtf8().size() + 16);
    for (QChar c : stored)
        QVERIFY(c.unicode() > 0x20 && c.unicode() < 0x7F); // fits any code page and line
}

// Job files written before keep their passwords: the key derivation and the
// cipher must give these exact values back.
void DataProtectionTest::readsWhatEarlierVersionsStored_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("secret");
    QTest::newRow("ASCII") << S("TWP1:GMpp3jmijYvRspS2dgQfxemRJTuyPlIvQ/RbuN6icAa4") << S("pw123");
    QTest::newRow("Chinese and outside the BMP")
        << S("TWP1:T0yeVK47IRiAAu+ABMu0oiEbHCfidMDigCltsyFpov2Del5KrRs9mHdHtQCE/n0YQNWwug==")
        << S("密码：备份 pass😀");
}

void DataProtectionTest::readsWhatEarlierVersionsStored()
{
    QFETCH(QString, stored);
    QFETCH(QString, secret);
    QString back;
    // These texts belong to the machine id that init sets; another id there would make them
    // unreadable.
    QCOMPARE(DataProtection().Unprotect(stored, &back), DataProtection::Result::Unprotected);
    QCOMPARE(back, secret);
}

// An empty secret is stored without a marker and so reads back as Plain, not as Unprotected.
// Protect also gives an empty text when there is no machine id, so a caller tells the two apart by
// the secret it passed or by IsAvailable.
void DataProtectionTest::emptySecretIsStoredEmpty()
{
    DataProtection protection;
    QCOMPARE(protection.Protect(QString()), QString());
    QString back = S("junk");
    QCOMPARE(protection.Unprotect(QString(), &back), DataProtection::Result::Plain);
    QCOMPARE(back, QString());
}

// The stored text carries its own nonce, so the same secret gives different texts, and reading one
// does not depend on the other. Equal texts would show that two jobs share a password.
void DataProtectionTest::twoProtectionsOfOneSecretDifferButBothDecrypt()
{
    DataProtection protection;
    const QString first = protection.Protect(S("same"));
    const QString second = protection.Protect(S("same"));
    QVERIFY(first != second);
    QString back;
    QCOMPARE(protection.Unprotect(first, &back), DataProtection::Result::Unprotected);
    QCOMPARE(back, S("same"));
    QCOMPARE(protection.Unprotect(second, &back), DataProtection::Result::Unprotected);
    QCOMPARE(back, S("same"));
}

void DataProtectionTest::anotherMachineIdCannotRead()
{
    const QString stored = DataProtection().Protect(S("secret"));
    QVERIFY(!stored.isEmpty());
    UseMachineId("fedcba9876543210fedcba9876543210\n", QStringLiteral("other-machine-id"));
    DataProtection elsewhere;
    // The second id is usable, so the Unreadable below comes from the wrong key and not from a
    // missing id.
    QVERIFY(elsewhere.IsAvailable());
    QString back = S("junk");
    QCOMPARE(elsewhere.Unprotect(stored, &back), DataProtection::Result::Unreadable);
    QCOMPARE(back, QString());
}

// The two ids differ in nothing but the blanks and line ends around them and must give the same
// key. A new object is made for reading, as an object that had already used the id would keep it
// and hide the difference.
void DataProtectionTest::machineIdIsReadTrimmed()
{
    UseMachineId("0123456789abcdef\n");
    const QString stored = DataProtection().Protect(S("secret"));
    UseMachineId("  0123456789abcdef \r\n\n");
    QString back;
    QCOMPARE(DataProtection().Unprotect(stored, &back), DataProtection::Result::Unprotected);
    QCOMPARE(back, S("secret"));
}

// A job file without saved passwords then never reads it.
void DataProtectionTest::machineIdIsReadOnFirstUseThenKept()
{
    // The file is empty while the object is built. Had the constructor read it, IsAvailable would
    // still be false after the real id is written.
    const QString path = UseMachineId({});
    DataProtection protection;
    QVERIFY(WriteFile(path, "0123456789abcdef0123456789abcdef\n"));
    QVERIFY(protection.IsAvailable());
    const QString stored = protection.Protect(S("secret"));
    // With the file gone, Unprotect has to work from the id kept since the first use.
    QVERIFY(QFile::remove(path));
    QString back;
    QCOMPARE(protection.Unprotect(stored, &back), DataProtection::Result::Unprotected);
    QCOMPARE(back, S("secret"));
}

// The values are keys for the chain of branches in the test, which builds the damaged text there.
// A row without a branch leaves that text empty, which reads as Plain and fails.
void DataProtectionTest::damagedTextIsUnreadable_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("one base64 character changed") << S("flip");
    QTest::newRow("tag cut off") << S("truncate");
    QTest::newRow("byte appended") << S("append");
    QTest::newRow("not base64") << S("bad base64");
    QTest::newRow("non-Latin-1 character") << S("wide");
    QTest::newRow("marker only") << S("marker only");
    QTest::newRow("shorter than nonce and tag") << S("short");
    QTest::newRow("nonce and tag, damaged tag") << S("empty body");
}

void DataProtectionTest::damagedTextIsUnreadable()
{
    QFETCH(QString, damage);
    DataProtection protection;
    const QString stored = protection.Protect(S("a secret of some length"));
    QByteArray sealed = QByteArray::fromBase64(stored.mid(5).toLatin1());
    QString broken;
    if (damage == u"flip") {
        broken = stored;
        // The secret has 23 bytes, so 12 + 23 + 16 = 51 bytes are sealed and give 68 base64
        // characters without padding. With the marker the text is 73 long, and position 36 lies in
        // the cipher text.
        const qsizetype at = broken.size() / 2;
        // An A becomes B and anything else becomes A, so the character does change and the text
        // stays valid base64.
        broken[at] = broken[at] == u'A' ? u'B' : u'A';
    } else if (damage == u"truncate") {
        broken = S("TWP1:") + QString::fromLatin1(sealed.left(sealed.size() - 1).toBase64());
    } else if (damage == u"append") {
        broken = S("TWP1:") + QString::fromLatin1(QByteArray(sealed + 'x').toBase64());
    } else if (damage == u"bad base64") {
        broken = S("TWP1:!!not*base64!!");
    } else if (damage == u"wide") {
        broken = stored + S("密");
    } else if (damage == u"marker only") {
        broken = S("TWP1:");
    } else if (damage == u"short") {
        // One byte less than nonce and tag need, 12 + 16 = 28.
        broken = S("TWP1:") + QString::fromLatin1(sealed.left(27).toBase64());
    } else if (damage == u"empty body") {
        // Exactly 28 bytes, so the length is acceptable and the refusal must come from checking
        // the tag. The nonce is a real one; the tag is made up.
        QByteArray nonceAndTag = sealed.left(12) + QByteArray(16, '\x5a');
        broken = S("TWP1:") + QString::fromLatin1(nonceAndTag.toBase64());
    }
    QString back = S("junk");
    QCOMPARE(protection.Unprotect(broken, &back), DataProtection::Result::Unreadable);
    QCOMPARE(back, QString());
    // The intact form still reads.
    QCOMPARE(protection.Unprotect(stored, &back), DataProtection::Result::Unprotected);
}

// The marker must match in case, position and colon; a near miss is handed back unchanged as a
// plain password.
void DataProtectionTest::textWithoutMarkerIsPlain_data()
{
    QTest::addColumn<QString>("stored");
    QTest::newRow("plain password") << S("hunter2");
    QTest::newRow("Chinese") << S("旧密码");
    QTest::newRow("marker in other case") << S("twp1:abcd");
    QTest::newRow("marker not at the start") << S(" TWP1:abcd");
    QTest::newRow("marker without colon") << S("TWP1abcd");
}

void DataProtectionTest::textWithoutMarkerIsPlain()
{
    QFETCH(QString, stored);
    QVERIFY(!DataProtection::HasMarker(stored));
    QString back;
    QCOMPARE(DataProtection().Unprotect(stored, &back), DataProtection::Result::Plain);
    QCOMPARE(back, stored);
}

void DataProtectionTest::withoutMachineIdNothingIsProtected_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing file") << S("missing");
    QTest::newRow("empty file") << S("empty");
    QTest::newRow("blank file") << S("blank");
    QTest::newRow("a folder") << S("folder");
}

void DataProtectionTest::withoutMachineIdNothingIsProtected()
{
    QFETCH(QString, kind);
    // Protected while the machine id from init is still in place, so the text is well formed and
    // fails below for want of the id alone.
    const QString stored = DataProtection().Protect(S("secret"));
    if (kind == u"missing")
        qputenv(MachineIdVariable, QFile::encodeName(Dir->filePath(QStringLiteral("no-such-file"))));
    else if (kind == u"empty")
        UseMachineId({});
    else if (kind == u"blank")
        UseMachineId(" \n\t\n");
    else if (kind == u"folder")
        qputenv(MachineIdVariable, QFile::encodeName(Dir->path()));

    DataProtection protection;
    QVERIFY(!protection.IsAvailable());
    // The empty result is the sign of failure; the secret is not handed back in readable form for
    // a caller to store.
    QCOMPARE(protection.Protect(S("secret")), QString());
    QString back = S("junk");
    QCOMPARE(protection.Unprotect(stored, &back), DataProtection::Result::Unreadable);
    QCOMPARE(back, QString());
    // Plain text needs no key, so it still reads without a machine id.
    QCOMPARE(protection.Unprotect(S("plain"), &back), DataProtection::Result::Plain);
    QCOMPARE(back, S("plain"));
}

void DataProtectionTest::secretPointerMayBeNull()
{
    DataProtection protection;
    QCOMPARE(protection.Unprotect(protection.Protect(S("x")), nullptr), DataProtection::Result::Unprotected);
    // "AAAA" decodes to 3 bytes, too few for nonce and tag.
    QCOMPARE(protection.Unprotect(S("TWP1:AAAA"), nullptr), DataProtection::Result::Unreadable);
    QCOMPARE(protection.Unprotect(S("plain"), nullptr), DataProtection::Result::Plain);
}

void DataProtectionTest::randomInputNeverCrashes()
{
    DataProtection protection;
    const QString good = protection.Protect(S("secret"));
    // The fixed seed repeats the same random characters from run to run, though the nonce in good
    // still differs.
    QRandomGenerator random(42);
    for (int round = 0; round < 5000; ++round) {
        QString text = S("TWP1:");
        const int length = int(random.bounded(120));
        for (int i = 0; i < length; ++i) {
            // Mostly base64 characters, so that many inputs get past the decoding.
            static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
            // About one character in ten is an arbitrary UTF-16 unit, lone surrogates and NUL
            // included. The - 1 leaves out the NUL that ends the array.
            text += random.bounded(10) == 0 ? QChar(char16_t(random.bounded(0x10000)))
                                            : QChar(char16_t(alphabet[random.bounded(int(sizeof(alphabet) - 1))]));
        }
        // One round in seven uses a piece of the good text instead, from empty up to the whole, to
        // try inputs that are nearly valid. A piece shorter than the five characters of the marker
        // reads as Plain, which the checks below let pass.
        if (round % 7 == 0)
            text = good.left(int(random.bounded(good.size() + 1)));
        QString back;
        const DataProtection::Result result = protection.Unprotect(text, &back);
        if (result == DataProtection::Result::Unreadable)
            QVERIFY(back.isEmpty());
        else if (result == DataProtection::Result::Unprotected)
            QCOMPARE(back, S("secret")); // only the intact form (padding aside) decrypts
    }
}

QTEST_GUILESS_MAIN(DataProtectionTest)
#include "tst_DataProtection.moc"
