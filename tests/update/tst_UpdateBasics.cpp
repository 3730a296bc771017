// Version packing, tag reading, the client identity, the version record and the update settings.

#include "ReleaseFiles.h"
#include "support/TestFiles.h"
#include "update/ClientIdentity.h"
#include "update/PackVersion.h"
#include "update/ReadTag.h"
#include "update/UpdateSettings.h"
#include "update/VersionRecord.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

// Drives the update helpers directly, with no server and no event-driven steps. A slot whose name
// ends in _data fills the table for the slot it is named after, and Qt Test then runs that slot
// once per row, with QFETCH reading the columns. A version of 0 stands throughout for "no version
// could be read".
class UpdateBasicsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void packedVersionsCompareAsUnsignedNumbers();
    void versionTextsReadAsFourLowBytes_data();
    void versionTextsReadAsFourLowBytes();
    void readTagTakesTheTextBetweenTheFirstTags_data();
    void readTagTakesTheTextBetweenTheFirstTags();
    void identityOfTheExampleInstallation();
    void identityTakesTwoCharactersOfTheComputerName_data();
    void identityTakesTwoCharactersOfTheComputerName();
    void identityKeepsEveryFieldToItsWidth();
    void runningProgramsIdentityCarriesTheBuildsVersion();
    void versionRecordIsFoundInAProgramFile();
    void filesWithoutAValidRecordHaveNoVersion_data();
    void filesWithoutAValidRecordHaveNoVersion();
    void checkAddressFromTheServerSetting_data();
    void checkAddressFromTheServerSetting();
    void updateSettingsDefaultsAndStoredValues();

private:
    // Holds the redirected settings and the program files the cases write. It is deleted together
    // with the test object.
    QTemporaryDir Work;
};

namespace {

// Packs the version text given by the build, which is what this program and the probe program are
// expected to carry.
quint32 BuildVersion()
{
    return PackVersionText(QStringLiteral(TARNWELL_VERSION));
}

// Gives fixed inputs, so that each digit of the identity can be worked out by hand. Cases change
// single fields and leave the rest to this baseline.
IdentitySources ExampleSources()
{
    IdentitySources sources;
    sources.OwnVersion = PackVersion(1, 2, 0, 0);
    sources.SystemMajor = 5;
    sources.SystemMinor = 1;
    sources.VolumeSerial = 0x1234ABCD;
    sources.ComputerName = QStringLiteral("PC-01");
    return sources;
}

} // namespace

void UpdateBasicsTest::initTestCase()
{
    QVERIFY(Work.isValid());
    // Must run before the first QSettings object for this format and scope is made, because
    // setPath does not affect objects that already exist. Without it the settings case would read
    // and overwrite the real settings of the account running the test.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Work.filePath(QStringLiteral("config")));
}

void UpdateBasicsTest::packedVersionsCompareAsUnsignedNumbers()
{
    // The first part lands in the top byte, so comparing two packed numbers compares major
    // versions first.
    QCOMPARE(PackVersion(1, 2, 3, 4), 0x01020304u);
    // With the top bit set a signed comparison would call 200.0.0.0 older than 1.0.0.0.
    QVERIFY(PackVersion(200, 0, 0, 0) > PackVersion(1, 0, 0, 0));
    // Each part keeps its low eight bits and spills nothing into its neighbour: 256 gives 00, 257
    // gives 01, and 511 and 0x1FF both give FF.
    QCOMPARE(PackVersion(256, 257, 511, 0x1FF), 0x0001FFFFu);
}

void UpdateBasicsTest::versionTextsReadAsFourLowBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("packed");
    QTest::newRow("two parts") << "1.3" << PackVersion(1, 3, 0, 0);
    QTest::newRow("four parts") << "2.10.3.4" << PackVersion(2, 10, 3, 4);
    QTest::newRow("a fifth part is ignored") << "1.2.3.4.5" << PackVersion(1, 2, 3, 4);
    QTest::newRow("256 reads as 0") << "1.2.256" << PackVersion(1, 2, 0, 0);
    QTest::newRow("257 reads as 1") << "1.2.257" << PackVersion(1, 2, 1, 0);
    // Blanks before a number and a plus sign are accepted, so the two fields read as 3 and 4.
    QTest::newRow("blanks and a sign") << " 3. +4" << PackVersion(3, 4, 0, 0);
    // The low eight bits of -1 are 0xFF, which is 255 in the second part.
    QTest::newRow("minus one keeps its low byte") << "1.-1" << PackVersion(1, 255, 0, 0);
    QTest::newRow("digits then text") << "4beta.2rc" << PackVersion(4, 2, 0, 0);
    // An empty field counts as 0 but keeps its place, so the 5 is still the third part and does
    // not move up to the second.
    QTest::newRow("empty field") << "1..5" << PackVersion(1, 0, 5, 0);
    // Text without a number gives 0 rather than an error, so a caller cannot tell it from a real
    // 0.0.0.0.
    QTest::newRow("no digits") << "abc" << 0u;
    QTest::newRow("empty") << "" << 0u;
}

void UpdateBasicsTest::versionTextsReadAsFourLowBytes()
{
    QFETCH(QString, text);
    QFETCH(quint32, packed);
    QCOMPARE(PackVersionText(text), packed);
}

void UpdateBasicsTest::readTagTakesTheTextBetweenTheFirstTags_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("value");
    QTest::newRow("plain") << "<?xml?><root><version>1.3</version></root>" << "version" << "1.3";
    // An empty element gives the same empty string as a missing tag, so the result alone does not
    // tell the two apart.
    QTest::newRow("empty element") << "<?x?><a></a>" << "a" << "";
    QTest::newRow("closing tag first") << "<?x?></version>1.3<version>" << "version" << "";
    // The first occurrence of each tag decides. The complete pair further on is not tried once the
    // first closing tag turns out to stand before the opening one.
    QTest::newRow("closing tag first, then both")
        << "<?x?></version><version>1.3</version>" << "version" << "";
    // An opening tag at offset 0 counts as not found. The other rows therefore begin with a
    // prologue, which keeps this rule from deciding their result.
    QTest::newRow("opening tag at the very start") << "<version>1.3</version>" << "version" << "";
    QTest::newRow("no closing tag") << "<?x?><version>1.3" << "version" << "";
    QTest::newRow("no opening tag") << "<?x?>1.3</version>" << "version" << "";
    QTest::newRow("letter case differs") << "<?x?><Version>1.3</Version>" << "version" << "";
    QTest::newRow("first occurrences") << "<?x?><v>1</v><v>2</v>" << "v" << "1";
    // The value runs from the first opening tag to the first closing tag, so the inner closing tag
    // ends it and the rest, "c", is dropped.
    QTest::newRow("nesting not interpreted") << "<?x?><v>a<v>b</v>c</v>" << "v" << "a<v>b";
    // The tag is searched for literally as its name between angle brackets, and an attribute
    // breaks that match.
    QTest::newRow("attributes not interpreted") << "<?x?><v id=\"1\">a</v>" << "v" << "";
    QTest::newRow("entities kept") << "<?x?><u>a&amp;b</u>" << "u" << "a&amp;b";
    // Line breaks inside the element belong to the value; nothing is trimmed.
    QTest::newRow("across lines") << "<?x?>\r\n<u>\r\nh</u>" << "u" << "\r\nh";
}

void UpdateBasicsTest::readTagTakesTheTextBetweenTheFirstTags()
{
    QFETCH(QString, text);
    QFETCH(QString, tag);
    QFETCH(QString, value);
    QCOMPARE(ReadTag(text, tag), value);
}

void UpdateBasicsTest::identityOfTheExampleInstallation()
{
    const ClientIdentity identity = MakeClientIdentity(3, 1, ExampleSources());
    // The first group is the version 1.2.0.0. In the third, 1003, the second argument gives the
    // leading 1 and the first gives 003. The fourth begins with 51, from system 5.1. The last
    // group is the volume serial 0x1234ABCD with its low byte first, CDAB3412, then 30 and 31, the
    // codes of "0" and "1" at the end of PC-01.
    QCOMPARE(FormatClientIdentity(identity), QStringLiteral("01020000-0000-1003-5103-CDAB34123031"));
    QCOMPARE(identity.OwnVersion(), PackVersion(1, 2, 0, 0));
    // The bytes hold the version low byte first, 00 00 02 01, although the text prints it from the
    // high byte down. Reading the bytes in text order would turn the version around.
    QCOMPARE(identity.Bytes[0], quint8(0x00));
    QCOMPARE(identity.Bytes[3], quint8(0x01));
}

void UpdateBasicsTest::identityTakesTwoCharactersOfTheComputerName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("lastGroup");
    QTest::newRow("usual: the last two") << "PC-01" << "CDAB34123031";
    // With exactly two characters the whole name is used: 61 and 62 are the codes of "a" and "b".
    QTest::newRow("two characters") << "ab" << "CDAB34126162";
    // The single character is not used at all; both bytes are zero, just as for an empty name.
    QTest::newRow("one character: positions 1 and 2 are missing") << "a" << "CDAB34120000";
    QTest::newRow("none") << "" << "CDAB34120000";
    // This row and the next stand on either side of a limit. Up to 64 characters the end of the
    // name counts, here "yz" as 79 7A.
    QTest::newRow("64 characters: the last two") << QString(QString(62, u'x') + QStringLiteral("yz")) << "CDAB3412797A";
    // At 65 characters the choice moves to positions 1 and 2 counted from zero. In "abc" followed
    // by 62 times "x" these are "b" and "c", or 62 63.
    QTest::newRow("65 characters: positions 1 and 2") << QString(QStringLiteral("abc") + QString(62, u'x')) << "CDAB34126263";
    // The last two characters are U+52A1 and U+5668. Their high bytes are dropped, which leaves A1
    // 68.
    QTest::newRow("low byte of a wide character") << QStringLiteral("服务器") << "CDAB3412A168";
}

void UpdateBasicsTest::identityTakesTwoCharactersOfTheComputerName()
{
    QFETCH(QString, name);
    QFETCH(QString, lastGroup);
    IdentitySources sources = ExampleSources();
    sources.ComputerName = name;
    // Section 4 counts from zero and is the fifth group, so a row depends on the serial and the
    // name alone.
    QCOMPARE(FormatClientIdentity(MakeClientIdentity(3, 1, sources)).section(u'-', 4), lastGroup);
}

void UpdateBasicsTest::identityKeepsEveryFieldToItsWidth()
{
    IdentitySources sources = ExampleSources();
    sources.SystemMajor = 6;
    // A minor number above 15 does not fit one hex digit and runs into the digit of the major
    // number, so 6.18 gives the same byte as 7.2 would.
    sources.SystemMinor = 18; // a kernel release: 6 * 16 + 18 = 0x72
    // All eight digits are in use and the top bit is set, so a signed or shortened print of the
    // version would show.
    sources.OwnVersion = 0xFEDCBA98;
    // 0x1003 needs 12 bits of the first number and 4 of the second.
    const ClientIdentity identity = MakeClientIdentity(0x7003, 0x11, sources);
    const QString text = FormatClientIdentity(identity);
    QCOMPARE(text, QStringLiteral("FEDCBA98-0000-1003-7203-CDAB34123031"));
    // 32 hex digits and four hyphens. A field printed wider than its place would lengthen the
    // text.
    QCOMPARE(text.size(), 36);
}

void UpdateBasicsTest::runningProgramsIdentityCarriesTheBuildsVersion()
{
    // A missing record also reads as 0, so without this check the comparisons below could pass by
    // comparing zero with zero.
    QVERIFY(BuildVersion() != 0);
    QCOMPARE(OwnProgramVersion(), BuildVersion());
    QCOMPARE(MakeClientIdentity(3, 1).OwnVersion(), BuildVersion());
    // Skips the eight version digits and their hyphen and takes the second and third groups. The
    // groups after them depend on the machine running the test and have no fixed value to compare
    // with.
    QCOMPARE(FormatClientIdentity(MakeClientIdentity(3, 1)).mid(9, 9), QStringLiteral("0000-1003"));
}

void UpdateBasicsTest::versionRecordIsFoundInAProgramFile()
{
    QCOMPARE(ReadVersionRecord(ReleaseFiles::ProbeProgram()), BuildVersion());
    const QString patched = Work.filePath(QStringLiteral("patched"));
    QVERIFY(ReleaseFiles::WriteProgram(patched, ReleaseFiles::ProbeWithVersion(9, 300, 7, 1)));
    // Only the low byte of 300 remains, 300 - 256 = 44, so the version read back is 9.44.7.1.
    QCOMPARE(ReadVersionRecord(patched), PackVersion(9, 300, 7, 1));
}

void UpdateBasicsTest::filesWithoutAValidRecordHaveNoVersion_data()
{
    const QByteArray record = MakeVersionRecord(2, 0, 0, 0);
    QByteArray damaged = record;
    // Flips one bit in the last byte, which belongs to the check value; the marker and the version
    // stay intact.
    damaged[VersionRecordSize - 1] = char(damaged.at(VersionRecordSize - 1) ^ 1);
    QByteArray changedVersion = record;
    changedVersion[16] = 3;
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<quint32>("version");
    // The one row that must find a version. It shows that the record may start at any offset, here
    // 5000, and need not end the file, so the zeros below come from the records and not from their
    // position.
    QTest::newRow("a record among other bytes") << TestFiles::Pattern(5000) + record + TestFiles::Pattern(70) << PackVersion(2, 0, 0, 0);
    QTest::newRow("no record") << TestFiles::Pattern(5000) << 0u;
    QTest::newRow("marker only") << record.left(16) + QByteArray(40, '\0') << 0u;
    QTest::newRow("check value damaged") << TestFiles::Pattern(100) + damaged << 0u;
    QTest::newRow("version changed without its check") << changedVersion << 0u;
    // The file ends one byte before the record does, so a reader has to check the remaining length
    // before it compares the check value.
    QTest::newRow("record cut short") << TestFiles::Pattern(100) + record.left(VersionRecordSize - 1) << 0u;
    QTest::newRow("empty file") << QByteArray() << 0u;
}

void UpdateBasicsTest::filesWithoutAValidRecordHaveNoVersion()
{
    QFETCH(QByteArray, bytes);
    QFETCH(quint32, version);
    // The rows share this path, and each one has to replace what the row before it wrote.
    const QString path = Work.filePath(QStringLiteral("record"));
    QVERIFY(TestFiles::Write(path, bytes));
    QCOMPARE(ReadVersionRecord(path), version);
    // A file that cannot be opened gives the same 0 as a file without a record.
    QCOMPARE(ReadVersionRecord(Work.filePath(QStringLiteral("missing"))), 0u);
}

void UpdateBasicsTest::checkAddressFromTheServerSetting_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("address");
    QTest::newRow("host name") << "update.bellwick.example" << "http://update.bellwick.example/CheckUpdate/";
    QTest::newRow("host and port") << "127.0.0.1:8080" << "http://127.0.0.1:8080/CheckUpdate/";
    // A server that already names its scheme keeps it, while a bare host gets http. The slash at
    // the end is not doubled when the path is added.
    QTest::newRow("https address") << "https://up.bellwick.example/" << "https://up.bellwick.example/CheckUpdate/";
    // An empty address is the sign for "do not check", so callers have to test for it before they
    // send a request.
    QTest::newRow("empty turns checks off") << "" << "";
    QTest::newRow("blank turns checks off") << "  " << "";
}

void UpdateBasicsTest::checkAddressFromTheServerSetting()
{
    QFETCH(QString, server);
    QFETCH(QString, address);
    UpdateConfig config;
    config.Server = server;
    QCOMPARE(config.CheckAddress(), address);
}

// Works in three stages on one settings file: nothing stored, valid values stored, then values out
// of range. The defaults have to be read first, because the later stages write to the same file.
void UpdateBasicsTest::updateSettingsDefaultsAndStoredValues()
{
    {
        const UpdateSettings settings;
        // Confirms that the redirection from initTestCase took effect before anything is written.
        QVERIFY(settings.FileName().startsWith(Work.path()));
        QVERIFY(settings.FileName().endsWith(QStringLiteral("Bellwick Inc/tarnwell.ini")));
        QCOMPARE(settings.UpdateServer(), QStringLiteral("update.bellwick.example"));
        QCOMPARE(settings.UpdateTimeoutSeconds(), 30);
        QCOMPARE(settings.UpdateMaxSizeBytes(), 256 * 1024 * 1024);
    }
    // Decodes to 32 bytes, the length that is accepted as a public key.
    const QByteArray key = QByteArray::fromHex("6b6d28e1e28b6e561a8306071242024f69bc426d303abe055b5ecd50c0a5bf11");
    // Uses the organization and application names that lead to the file checked above, so
    // UpdateSettings reads what is stored here.
    QSettings store(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Bellwick Inc"), QStringLiteral("tarnwell"));
    // A stored empty value differs from a missing one: it keeps the server empty and turns checks
    // off, where a missing value gives the default host.
    store.setValue(QStringLiteral("Settings/UpdateServer"), QString());
    store.setValue(QStringLiteral("Settings/UpdatePublicKey"), QString::fromLatin1(key.toBase64()));
    store.setValue(QStringLiteral("Settings/UpdateTimeout"), QStringLiteral("5"));
    store.setValue(QStringLiteral("Settings/UpdateMaxSize"), QStringLiteral("40"));
    // Writes the values out before a separate UpdateSettings object reads them.
    store.sync();
    {
        const UpdateConfig config = UpdateSettings().Config();
        QCOMPARE(config.Server, QString());
        QCOMPARE(config.CheckAddress(), QString());
        QCOMPARE(config.PublicKey, key);
        // The setting is in seconds and the configuration in milliseconds: 5 * 1000 = 5000. The
        // size setting is likewise given in MiB and handed on in bytes.
        QCOMPARE(config.TimeoutMs, 5000);
        QCOMPARE(config.MaxDownloadBytes, 40 * 1024 * 1024);
    }
    // One byte short of the required 32. The key is then dropped whole, and an empty key makes
    // every download fail its verification.
    store.setValue(QStringLiteral("Settings/UpdatePublicKey"), QString::fromLatin1(key.left(31).toBase64()));
    // Zero and negative numbers are not taken as "no limit"; both fall back to the defaults of 30
    // seconds and 256 MiB.
    store.setValue(QStringLiteral("Settings/UpdateTimeout"), QStringLiteral("-3"));
    store.setValue(QStringLiteral("Settings/UpdateMaxSize"), QStringLiteral("0"));
    store.sync();
    const UpdateSettings settings;
    QCOMPARE(settings.UpdatePublicKey(), QByteArray());
    QCOMPARE(settings.UpdateTimeoutSeconds(), 30);
    QCOMPARE(settings.UpdateMaxSizeBytes(), 256 * 1024 * 1024);
}

QTEST_GUILESS_MAIN(UpdateBasicsTest)
#include "tst_UpdateBasics.moc"
