/*
 * Writes INI files byte for byte into a temporary folder, has ProfileFile load, read, change and
 * save them, and compares the bytes that come out. The usual path is WriteFile, Load, SetString,
 * Save and ReadFile, often followed by a second ProfileFile that loads the result, so that a value
 * is checked in memory and on disk. Load settles the encoding, and Save keeps it and the bytes of
 * untouched lines unless a value would not survive in it; then the whole file becomes UTF-16. A
 * failed Load makes the object refuse changes and saves until a later Load succeeds.
 */
#include "platform/ProfileFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// How a test file's text becomes bytes, as Windows or an editor would write it.
enum class Form { Utf16LeBom, Gbk, Utf8Bom, Utf8 };

// GBK is not among the encodings built into QStringConverter, so this needs a Qt with ICU behind
// its converters. Pass text that GBK can hold; other characters would be replaced on the way.
QByteArray Gbk(const QString& text)
{
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

// Writes two bytes for each UTF-16 unit, low byte first on any machine: 备 (U+5907) becomes 07 59.
// The units are copied unchecked, so a lone surrogate goes through as it is, which some rows below
// depend on.
QByteArray Utf16Le(const QString& text)
{
    // The bytes can start uninitialized because the loop fills all of them.
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        qToLittleEndian<quint16>(text[i].unicode(), bytes.data() + 2 * i);
    return bytes;
}

// The text without BOM; the BOM comes with Encode.
QByteArray EncodeBody(Form form, const QString& text)
{
    switch (form) {
    case Form::Utf16LeBom:
        return Utf16Le(text);
    case Form::Gbk:
        return Gbk(text);
    case Form::Utf8Bom:
    case Form::Utf8:
        return text.toUtf8();
    }
    return {};
}

// Puts FF FE before UTF-16LE and EF BB BF before UTF-8 with BOM. The other two forms have no BOM
// and go straight to EncodeBody.
QByteArray Encode(Form form, const QString& text)
{
    switch (form) {
    case Form::Utf16LeBom:
        return QByteArrayLiteral("\xFF\xFE") + Utf16Le(text);
    case Form::Utf8Bom:
        return QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
    default:
        return EncodeBody(form, text);
    }
}

// Gives the encoding Load should report for a file written in this form. Gbk maps to CodePage,
// since GBK is known to ProfileFile by the name passed to Load and not as an encoding of its own.
ProfileFile::Encoding EncodingOf(Form form)
{
    switch (form) {
    case Form::Utf16LeBom:
        return ProfileFile::Encoding::Utf16LeBom;
    case Form::Gbk:
        return ProfileFile::Encoding::CodePage;
    case Form::Utf8Bom:
        return ProfileFile::Encoding::Utf8Bom;
    case Form::Utf8:
        return ProfileFile::Encoding::Utf8;
    }
    return ProfileFile::Encoding::Utf8;
}

// The text ends at the first NUL, so cases that need a NUL inside build it from QChar(0) instead.
QString S(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened gives a marker text and not empty bytes, so it cannot pass for an
// empty file in a comparison.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return file.readAll();
}

// Root passes the permission checks of the file system, so tests that take rights away skip
// themselves under root, and the link test sets up its other owner differently.
bool RunningAsRoot()
{
    return ::geteuid() == 0;
}

// A job file the way the program writes it, with the given line end.
QString JobFileText(const QString& eol)
{
    const QStringList lines = {
        S("[Job00]"),
        S("Host=ftp.example.com"),
        S("User=备份用户"),
        S("Pass=TWP1:AAAA"),
        S("RemoteDir=/数据/每日"),
        S("LocalDir=D:\\备份\\数据\\"),
        S("Action=down"),
        S("Port=21"),
        S("TmInterVal=3600"),
        S("Enabled=1"),
        S("PASV=1"),
        S("[Job01]"),
        S("Host=192.168.1.20"),
        S("User=上传"),
        S("Pass="),
        S("RemoteDir=/"),
        S("LocalDir=E:\\文档\\报表\\"),
        S("Action=up"),
        S("Port=2121"),
        S("TmInterVal=600"),
        S("Enabled=0"),
        S("PASV=0"),
        S("IsFile=0"),
    };
    // The last line gets its line end too. Job01 has an IsFile line and Job00 has none, which lets
    // tests read a default and add a new key to a section that is not the last.
    return lines.join(eol) + eol;
}

} // namespace

class ProfileFileTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readsJobFilesAsWindowsWritesThem_data();
    void readsJobFilesAsWindowsWritesThem();
    void savesJobFilesBackChangingOnlyTheChangedValues_data();
    void savesJobFilesBackChangingOnlyTheChangedValues();
    void tellsTheEncodingFromTheBytes_data();
    void tellsTheEncodingFromTheBytes();
    void unchangedSaveWritesNothing();
    void valueSetBackToWhatTheFileHoldsLeavesNothingToSave();
    void keepsEachLineEndStyle_data();
    void keepsEachLineEndStyle();
    void keepsCommentsUnknownKeysAndOtherSections();
    void firstOfDuplicatesIsReadAndWritten();
    void namesCompareWithoutCaseAndSurroundingBlanks();
    void linesAreClassifiedLikeTheProfileFunctions_data();
    void linesAreClassifiedLikeTheProfileFunctions();
    void readValuesAreTrimmedAndUnquoted_data();
    void readValuesAreTrimmedAndUnquoted();
    void writtenValuesReadBackExactly_data();
    void writtenValuesReadBackExactly();
    void changedKeyKeepsItsSpellingFromTheFile();
    void valuesAreCutTo4095Units();
    void newKeyGoesAfterTheLastKeyOfItsSection();
    void newKeyGoesRightAfterAHeaderWithoutKeys();
    void newSectionGoesAtTheEnd_data();
    void newSectionGoesAtTheEnd();
    void keysAddedToEarlierSectionsStayInThem();
    void newFileIsUtf8WithCrLf();
    void savesAsUtf16WhenTheEncodingWouldChangeAValue_data();
    void savesAsUtf16WhenTheEncodingWouldChangeAValue();
    void invalidBytesSurviveASave_data();
    void invalidBytesSurviveASave();
    void refusesTextsThatCannotBeStoredInALine_data();
    void refusesTextsThatCannotBeStoredInALine();
    void loadHandlesBadInput_data();
    void loadHandlesBadInput();
    void unknownCodePageFailsNamingIt();
    void failedLoadRefusesToSave();
    void junkFileOf50MbStillGivesItsSection();
    void failedSaveLeavesTheOldFileWhole_data();
    void failedSaveLeavesTheOldFileWhole();
    void laterSavesStartFromTheSavedFile();
    void saveFollowsALinkOnlyIntoAFileOfTheLinksOwner_data();
    void saveFollowsALinkOnlyIntoAFileOfTheLinksOwner();
    void jobFileOf99SectionsIsReadAndRewrittenWhole();
    void manySectionsAndKeysAreEachFound();

private:
    QString PathOf(const QString& name) const { return Dir->filePath(name); }

    // Holds the folder of the running test; its paths are valid between init and cleanup.
    std::unique_ptr<QTemporaryDir> Dir;
};

void ProfileFileTest::init()
{
    Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(Dir->isValid());
}

void ProfileFileTest::cleanup()
{
    // A test may have taken the rights away; give them back so the folder goes.
    QFile::setPermissions(Dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    Dir.reset();
}

// The test for saving takes these rows over, so a row added here is tried for reading and for
// saving.
void ProfileFileTest::readsJobFilesAsWindowsWritesThem_data()
{
    QTest::addColumn<Form>("form");
    QTest::addColumn<QString>("eol");
    QTest::newRow("UTF-16LE with BOM, CR LF") << Form::Utf16LeBom << S("\r\n");
    QTest::newRow("GBK, CR LF") << Form::Gbk << S("\r\n");
    QTest::newRow("UTF-8 with BOM, CR LF") << Form::Utf8Bom << S("\r\n");
    QTest::newRow("UTF-8, LF") << Form::Utf8 << S("\n");
}

void ProfileFileTest::readsJobFilesAsWindowsWritesThem()
{
    QFETCH(Form, form);
    QFETCH(QString, eol);
    const QString path = PathOf(QStringLiteral("tarnwell.INI"));
    QVERIFY(WriteFile(path, Encode(form, JobFileText(eol))));

    ProfileFile file;
    // The name passed here applies to bytes that have no BOM and are not valid UTF-8, which in
    // these rows is the GBK file. The others load the same way whatever code page is named.
    QVERIFY(file.Load(path, "GBK"));
    QCOMPARE(file.FileEncoding(), EncodingOf(form));
    QCOMPARE(file.GetString(S("Job00"), S("Host")), S("ftp.example.com"));
    QCOMPARE(file.GetString(S("Job00"), S("User")), S("备份用户"));
    QCOMPARE(file.GetString(S("Job00"), S("RemoteDir")), S("/数据/每日"));
    QCOMPARE(file.GetString(S("Job00"), S("LocalDir")), S("D:\\备份\\数据\\"));
    QCOMPARE(file.GetString(S("Job01"), S("LocalDir")), S("E:\\文档\\报表\\"));
    // "Pass=" is present without a value, so the answer is the empty text and not the default. The
    // two lines after it ask for a missing key and a missing section, and those do give the
    // default.
    QCOMPARE(file.GetString(S("Job01"), S("Pass"), S("default")), QString());
    QCOMPARE(file.GetString(S("Job00"), S("IsFile"), S("0")), S("0"));
    QCOMPARE(file.GetString(S("Job02"), S("Host"), S("none")), S("none"));
    // Reading values, defaults included, does not count as a change.
    QVERIFY(!file.IsModified());
}

void ProfileFileTest::savesJobFilesBackChangingOnlyTheChangedValues_data()
{
    readsJobFilesAsWindowsWritesThem_data();
}

void ProfileFileTest::savesJobFilesBackChangingOnlyTheChangedValues()
{
    QFETCH(Form, form);
    QFETCH(QString, eol);
    const QString path = PathOf(QStringLiteral("tarnwell.INI"));
    const QString text = JobFileText(eol);
    QVERIFY(WriteFile(path, Encode(form, text)));

    ProfileFile file;
    QVERIFY(file.Load(path, "GBK"));
    QVERIFY(file.SetString(S("Job00"), S("LocalDir"), S("D:\\备份\\新数据\\")));
    QVERIFY(file.SetString(S("Job01"), S("Pass"), S("TWP1:BBBB")));
    QVERIFY(file.SetString(S("Job00"), S("Host"), S("ftp.example.com"))); // unchanged
    QVERIFY(file.SetString(S("Job00"), S("IsFile"), S("1")));             // new key
    QVERIFY(file.IsModified());
    QVERIFY2(file.Save(path), qPrintable(file.ErrorString()));

    // The expected text comes from the original by replacing single lines, so anything else that
    // Save touched would show up as a difference.
    QString expected = text;
    expected.replace(S("LocalDir=D:\\备份\\数据\\"), S("LocalDir=D:\\备份\\新数据\\"));
    // The line end in the pattern ties it to the empty Pass of Job01; the line in Job00 goes on
    // with TWP1:AAAA and does not match.
    expected.replace(S("Pass=") + eol, S("Pass=TWP1:BBBB") + eol);
    // PASV=1 is the last key of Job00, so the new key follows it. Job01 has PASV=0 and stays out
    // of the replacement.
    expected.replace(S("PASV=1") + eol, S("PASV=1") + eol + S("IsFile=1") + eol);
    QCOMPARE(ReadFile(path), Encode(form, expected));

    ProfileFile again;
    QVERIFY(again.Load(path, "GBK"));
    QCOMPARE(again.FileEncoding(), EncodingOf(form));
    QCOMPARE(again.GetString(S("Job00"), S("LocalDir")), S("D:\\备份\\新数据\\"));
    QCOMPARE(again.GetString(S("Job00"), S("IsFile")), S("1"));
}

void ProfileFileTest::tellsTheEncodingFromTheBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("codePage");
    QTest::addColumn<ProfileFile::Encoding>("encoding");
    QTest::addColumn<QString>("host");
    // Pure ASCII has the same bytes in UTF-8 and GBK; it counts as UTF-8.
    QTest::newRow("pure ASCII") << QByteArray("[Job00]\r\nHost=h\r\n") << QByteArray("GBK") << ProfileFile::Encoding::Utf8 << S("h");
    QTest::newRow("UTF-8 without BOM") << S("[Job00]\r\nHost=主机\r\n").toUtf8() << QByteArray("GBK") << ProfileFile::Encoding::Utf8 << S("主机");
    QTest::newRow("UTF-8 with BOM") << QByteArray("\xEF\xBB\xBF[Job00]\r\nHost=h\r\n") << QByteArray("GBK") << ProfileFile::Encoding::Utf8Bom << S("h");
    QTest::newRow("UTF-16LE with BOM") << QByteArray(QByteArray("\xFF\xFE") + Utf16Le(S("[Job00]\r\nHost=主机\r\n"))) << QByteArray("GBK") << ProfileFile::Encoding::Utf16LeBom << S("主机");
    // 主机 is D6 F7 BB FA in GBK. In UTF-8 a D6 must be followed by a byte from 80 to BF, which F7
    // is not, so the bytes are no UTF-8 and the code page is used.
    QTest::newRow("GBK") << Gbk(S("[Job00]\r\nHost=主机\r\n")) << QByteArray("GBK") << ProfileFile::Encoding::CodePage << S("主机");
    QTest::newRow("empty code page means GBK") << Gbk(S("[Job00]\r\nHost=主机\r\n")) << QByteArray() << ProfileFile::Encoding::CodePage << S("主机");
    // E9 opens a three-byte sequence in UTF-8, but a CR follows, so the file is read with the code
    // page, where E9 is é.
    QTest::newRow("another code page") << QByteArray("[Job00]\r\nHost=caf\xE9\r\n") << QByteArray("windows-1252") << ProfileFile::Encoding::CodePage << S("café");
    // The BOM settles the encoding even when no text follows it.
    QTest::newRow("BOM only") << QByteArray("\xEF\xBB\xBF") << QByteArray("GBK") << ProfileFile::Encoding::Utf8Bom << QString();
    QTest::newRow("empty file") << QByteArray() << QByteArray("GBK") << ProfileFile::Encoding::Utf8 << QString();
}

void ProfileFileTest::tellsTheEncodingFromTheBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, codePage);
    QFETCH(ProfileFile::Encoding, encoding);
    QFETCH(QString, host);
    const QString path = PathOf(QStringLiteral("a.INI"));
    QVERIFY(WriteFile(path, bytes));
    ProfileFile file;
    QVERIFY2(file.Load(path, codePage), qPrintable(file.ErrorString()));
    QCOMPARE(file.FileEncoding(), encoding);
    QCOMPARE(file.GetString(S("Job00"), S("Host")), host);
}

void ProfileFileTest::unchangedSaveWritesNothing()
{
    const QString path = PathOf(QStringLiteral("a.INI"));
    // The blanks and quotes around the host are spelling that writing the line anew would lose, so
    // they show whether the line was touched.
    const QByteArray bytes = Gbk(S("; 作业\r\n[Job00]\r\nHost = \"ftp.example.com\" \r\nLocalDir=D:\\备份\\数据\\\r\n"));
    QVERIFY(WriteFile(path, bytes));

    ProfileFile file;
    QVERIFY(file.Load(path, "GBK"));
    QVERIFY(file.SetString(S("Job00"), S("Host"), S("ftp.example.com")));
    // The new value is compared with the value as it is read, trimmed and unquoted, and names are
    // found whatever their case. Neither this call nor the one before it is a change.
    QVERIFY(file.SetString(S("JOB00"), S("localdir"), S("D:\\备份\\数据\\")));
    QVERIFY(!file.IsModified());
    QFile::remove(path);
    QVERIFY(file.Save(path)); // nothing changed: nothing written, not even a new file
    QVERIFY(!QFileInfo::exists(path));

    QVERIFY(WriteFile(path, bytes));
    QVERIFY(file.Save(path));
    QCOMPARE(ReadFile(path), bytes);

    ProfileFile empty;
    // A missing file loads as an empty document, and saving that without a change must not bring
    // the file into being.
    QVERIFY(empty.Load(PathOf(QStringLiteral("missing.INI")), "GBK"));
    QVERIFY(empty.Save(PathOf(QStringLiteral("missing.INI"))));
    QVERIFY(!QFileInfo::exists(PathOf(QStringLiteral("missing.INI"))));
    QCOMPARE(QDir(Dir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{QStringLiteral("a.INI")});
}

void ProfileFileTest::valueSetBackToWhatTheFileHoldsLeavesNothingToSave()
{
    const QString path = PathOf(QStringLiteral("a.INI"));
    const QByteArray bytes("[Job00]\r\nHost=old\r\n");
    QVERIFY(WriteFile(path, bytes));
    ProfileFile file;
    QVERIFY(file.Load(path, "GBK"));
    QVERIFY(file.SetString(S("Job00"), S("Host"), S("new")));
    QVERIFY(file.IsModified());
    QCOMPARE(file.GetString(S("Job00"), S("Host")), S("new"));
    // Whether there is something to save depends on the difference from the file and not on
    // SetString having been called, so going back to the old value takes the pending change away.
    QVERIFY(file.SetString(S("Job00"), S("Host"), S("old")));
    QVERIFY(!file.IsModified());
    QVERIFY(file.Save(path));
    QCOMPARE(ReadFile(path), bytes);
}

void ProfileFileTest::keepsEachLineEndStyle_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("CR LF") << QByteArray("[A]\r\nk=1\r\n[B]\r\nx=1\r\n") << QByteArray("[A]\r\nk=2\r\nn=3\r\n[B]\r\nx=1\r\n[C]\r\nc=4\r\n");
    QTest::newRow("LF") << QByteArray("[A]\nk=1\n[B]\nx=1\n") << QByteArray("[A]\nk=2\nn=3\n[B]\nx=1\n[C]\nc=4\n");
    QTest::newRow("lone CR") << QByteArray("[A]\rk=1\r[B]\rx=1\r") << QByteArray("[A]\rk=2\rn=3\r[B]\rx=1\r[C]\rc=4\r");
    // The first line end in this file is LF, so the added lines n=3, [C] and c=4 end in LF,
    // although the line before n ends in CR LF. The changed k line keeps the CR LF it had.
    QTest::newRow("mixed, first one used for new lines")
        << QByteArray("[A]\nk=1\r\n[B]\rx=1\r\n") << QByteArray("[A]\nk=2\r\nn=3\n[B]\rx=1\r\n[C]\nc=4\n");
    // With no line end to copy, CR LF is used, and the header itself gets one before k=2 follows.
    QTest::newRow("no line end at all") << QByteArray("[A]") << QByteArray("[A]\r\nk=2\r\nn=3\r\n[C]\r\nc=4\r\n");
    // x=1 is the last line and has no line end. It gets one before [C] is added, or the header
    // would become part of the value.
    QTest::newRow("last line without line end")
        << QByteArray("[A]\nk=1\n[B]\nx=1") << QByteArray("[A]\nk=2\nn=3\n[B]\nx=1\n[C]\nc=4\n");
}

void ProfileFileTest::keepsEachLineEndStyle()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    const QString path = PathOf(QStringLiteral("a.INI"));
    QVERIFY(WriteFile(path, before));
    ProfileFile file;
    QVERIFY(file.Load(path, "GBK"));
    // The row with nothing but a header has no [B], so what to expect is taken from the input
    // bytes.
    QCOMPARE(file.GetString(S("B"), S("x"), S("none")), before.contains("x=1") ? S("1") : S("none"));
    QVERIFY(file.SetString(S("A"), S("k"), S("2")));
    QVERIFY(file.SetString(S("A"), S("n"), S("3")));
    QVERIFY(file.SetString(S("C"), S("c"), S("4")));
    QVERIFY(file.Save(path));
    QCOMPARE(ReadFile(path), after);

    // The same in UTF-16: the line ends are 16-bit units there.
    const QString wide = PathOf(QStringLiteral("wide.INI"));
    // fromLatin1 turns each byte into one unit, which is right here because the rows are pure
    // ASCII.
    QVERIFY(WriteFile(wide, QByteArray("\xFF\xFE") + Utf16Le(QString::fromLatin1(before))));
    ProfileFile wideFile;
    QVERIFY(wideFile.Load(wide, "GBK"));
    QVERIFY(wideFile.SetString(S("A"), S("k"), S("2")));
    QVERIFY(wideFile.SetString(S("A"), S("n"), S("3")));
    QVERIFY(wideFile.SetString(S("C"), S("c"), S("4")));
    QVERIFY(wideFile.Save(wide));
    QCOMPARE(ReadFile(wide), QByteArray("\xFF\xFE") + Utf16Le(QString::fromLatin1(after)));
}

// Two changes go into a file full of lines that ProfileFile has no use for. The Host inside the
// comment is not taken for the key, and the changed Host line loses the blanks it had around "="
// and at its end. Port goes after Extra, the last line that holds a key, and so before the
// trailing comment and the blank line.
void ProfileFileTest::keepsCommentsUnknownKeysAndOtherSections()
{
    const QString before = S("; Tarnwell 的作业\r\n"
                             "\r\n"
                             "[Settings]\r\n"
                             "Theme=dark\r\n"
                             "[Job00]\r\n"
                             "  ; 注释 Host=not this\r\n"
                             "Host = ftp.example.com   \r\n"
                             "Colour=blue\r\n"
                             "just some words\r\n"
                             "\t\r\n"
                             "LocalDir=D:\\备份\\\r\n"
                             "Extra=keep ; not a comment\r\n"
                             "; trailing comment\r\n"
                             "\r\n"
                             "[Job99]\r\n"
                             "Host=never read\r\n");
    const QString after = S("; Tarnwell 的作业\r\n"
                            "\r\n"
                            "[Settings]\r\n"
                            "Theme=dark\r\n"
                            "[Job00]\r\n"
                            "  ; 注释 Host=not this\r\n"
                            "Host=ftp2.example.com\r\n"
                            "Colour=blue\r\n"
                            "just some words\r\n"
                            "\t\r\n"
                            "LocalDir=D:\\备份\\\r\n"
                            "Extra=keep ; not a comment\r\n"
                            "Port=21\r\n"
                            "; trailing comment\r\n"
                            "\r\n"
                            "[Job99]\r\n"
                            "Host=never read\r\n");
    const QString path = PathOf(QStringLiteral("a.INI"));
    QVERIFY(WriteFile(path, Gbk(before)));
    ProfileFile file;
    QVERIFY(file.Load(path, "GBK"));
    // A semicolon makes a comment at the start of a line; further in, it belongs to the value.
    QCOMPARE(file.GetString(S("Job00"), S("Extra")), S("keep ; not a comment"));
    // A line without "=" is no key, even when asked for by its whole text.
    QCOMPARE(file.GetString(S("Job00"), S("just some words"), S("none")), S("none"));
    QVERIFY(file.SetString(S("Job00"), S("Host"), S("ftp2.example.com")));
    QVERIFY(file.SetString(S("Job00"), S("Port"), S("21")));
    QVERIFY(file.Save(path));
    QCOMPARE(ReadFile(path), Gbk(after));
}

// Of several sections or keys with the same name, case aside, the first is the one that is read
// and changed; the later ones stay in the file as they are. A second section of the same name does
// not add its keys to the first.
void ProfileFileTest::firstOfDuplicatesIsReadAndWritten()
{
    const QByteArray before("[Job00]\r\n"
                            "Host=first\r\n"
                            "host=second\r\n"
                            "[Job01]\r\n"
                            "Host=other\r\n"
                            "[job00]\r\n"
                            "Host=third\r\n"
                            "User=only in the duplicate\r\n");
    const QByteArray after("[Job00]\r\n"
                           "Host=changed\r\n"
                           "host=second\r\n"
                           "User=u\r\n"
                           "[Job01]\r\n"
                           "Host=other\r\n"
                           "[job00]\r\n"
                           "Host=third\r\n"
                           "User=only in the duplicate\r\n");
    const QString path = PathOf(QStringLiteral("a.INI"));
    QVERIFY(WriteFile(path, before));
    ProfileFile file;
    QVERIFY(file.Load(path, "GBK"));
    QCOMPARE(file.GetString(S("Job00"), S("Host")), S("first"));
    QCOMPARE(file.GetString(S("Job00"), S("User"), S("none")), S("none"));
    QVERIFY(file.SetString(S("Job00"), S("HOST"), S("changed")));
    // User stands in the second [job00] alone and reads as missing above, so setting it adds a
    // line to the first section and leaves the duplicate unchanged. It goes after host=second,
    // since a duplicate key still counts as the last key line.
    QVERIFY(file.SetString(S("Job00"), S("User"), S("u")));
    QVERIFY(file.Save(path));
    QCOMPARE(ReadFile(path), after);
}

void ProfileFileTest::namesCompareWithoutCaseAndSurroundingBlanks()
{
    const QString path = PathOf(QStringLiteral("a.INI"));
    // Blanks stand outside and inside the brackets and on both sides of the key and the value, and
    // all of them have to go before names are compared.
    QVERIFY(WriteFile(path, S("  [ jOB00 ]  \r\n\t HoSt\t =  x  \r\n[Ärger]\r\nSchlüssel=ä\r\n").toUtf8()));
    ProfileFile file;
    QVERIFY(file.Load(path, "GBK"));
    QCOMPARE(file.GetString(S("Job00"), S("Host")), S("x"));
    QCOMPARE(file.GetString(S(" JOB00\t"), S(" host ")), S("x"));
    // Ä with ä and Ü with ü need case rules beyond ASCII; comparing with ASCII rules would find
    // neither the section nor the key.
    QCOMPARE(file.GetString(S("ärger"), S("SCHLÜSSEL")), S("ä"));
    // Job0 is the beginning of Job00, so this shows that whole names are compared.
    QCOMPARE(file.GetString(S("Job0"), S("Host"), S("none")), S("none"));
    QVERIFY(file.HasSection(S(" JOB00\t")));
    QVERIFY(file.HasSection(S("ärger")));
    QVERIFY(!file.HasSection(S("Job0")));
}

void ProfileFileTest::linesAreClassifiedLikeTheProfileFunctions_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    // Stands for "not found" and must equal the default that the test passes to GetString. It
    // tells a missing key from a key with an empty value.
    const QString none = S("<default>");
    // Reading takes the name up to the last "]", so a]b is a valid section here, although
    // SetString refuses to write a name like it.
    QTest::newRow("name runs to the last ]") << QByteArray("[a]b]\r\nk=1\r\n") << S("a]b") << S("k") << S("1");
    QTest::newRow("text after the last ] is ignored") << QByteArray("[ab] tail\r\nk=1\r\n") << S("ab") << S("k") << S("1");
    // Without a closing bracket the line is skipped and opens no section, so k still belongs to S.
    QTest::newRow("[ without ] is no header") << QByteArray("[S]\r\n[T\r\nk=1\r\n") << S("S") << S("k") << S("1");
    // The same beginning followed by "=" makes an ordinary key, whose name is "[T".
    QTest::newRow("[ without ] with = is a key") << QByteArray("[S]\r\n[T=2\r\n") << S("S") << S("[T") << S("2");
    QTest::newRow("[ not first is no header") << QByteArray("[S]\r\nx[T]\r\nk=1\r\n") << S("S") << S("k") << S("1");
    QTest::newRow("; comment is no header") << QByteArray("[S]\r\n;[T]\r\nk=1\r\n") << S("S") << S("k") << S("1");
    // Blanks before the semicolon do not stop the line from being a comment.
    QTest::newRow("; comment is no key") << QByteArray("[S]\r\n ;k=1\r\n") << S("S") << S("k") << none;
    QTest::newRow("line without = is no key") << QByteArray("[S]\r\nk\r\n") << S("S") << S("k") << none;
    QTest::newRow("key before the first =") << QByteArray("[S]\r\nk=a=b\r\n") << S("S") << S("k") << S("a=b");
    // Lines before the first header are not handed to the section that follows them.
    QTest::newRow("keys before any section belong to none") << QByteArray("k=1\r\n[S]\r\n") << S("S") << S("k") << none;
    // A header with nothing but a blank between its brackets has the empty name, and GetString
    // finds it under the empty text.
    QTest::newRow("empty section name") << QByteArray("[ ]\r\nk=1\r\n") << QString() << S("k") << S("1");
    QTest::newRow("section without keys") << QByteArray("[S]\r\n") << S("S") << S("k") << none;
    QTest::newRow("missing section") << QByteArray("[S]\r\nk=1\r\n") << S("T") << S("k") << none;
}

void ProfileFileTest::linesAreClassifiedLikeTheProfileFunctions()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    const QString path = PathOf(QStringLiteral("a.INI"));
    QVERIFY(WriteFile(path, bytes));
    ProfileFile file;
    QVERIFY(file.Load(path, "GBK"));
    QCOMPARE(file.GetString(section, key, S("<default>")), expected);
}

void ProfileFileTest::readValuesAreTrimmedAndUnquoted_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << S("k=abc") << S("abc");
    QTest::newRow("blanks around") << S("k= \t abc \t ") << S("abc");
    QTest::newRow("inner blanks kept") << S("k=a  b") << S("a  b");
    // The blanks around the value go first, then the pair of quotes. What stood inside the quotes
    // is not trimmed again, which is how a value keeps blanks at its edges.
    QTest::newRow("double quotes") << S("k=\" a b \"") << S(" a b ");
    QTest::newRow("single quotes") << S("k=' a '") << S(" a ");
    QTest::newRow("quotes inside blanks") << S("k=  \"x\"  ") << S("x");
    // One pair comes off and not more, so the second pair is part of the value. Writing relies on
    // this when a value has quotes of its own.
    QTest::newRow("only one pair removed") << S("k=\"\"x\"\"") << S("\"x\"");
    // A pair needs the same character at both ends.
    QTest::newRow("unmatched quotes kept") << S("k=\"x'") << S("\"x'");
    // A single character cannot be the opening and the closing quote at once, so it stays. A check
    // of first and last character without a check of the length would get this wrong.
    QTest::newRow("one quote kept") << S("k=\"") << S("\"");
    QTest::newRow("leading quote only") << S("k=\"x") << S("\"x");
    QTest::newRow("empty quotes") << S("k=\"\"") << QString();
    QTest::newRow("empty") << S("k=") << QString();
    QTest::newRow("blanks only") << S("k=   ") << QString();
    QTest::newRow("Chinese path") << S("k= D:\\备份\\数据\\ ") << S("D:\\备份\\数据\\");
}

void ProfileFileTest::readValuesAreTrimmedAndUnquoted()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    const QString path = PathOf(QStringLiteral("a.INI"));
    QVERIFY(WriteFile(path, Gbk(S("[S]\r\n") + line + S("\r\n"))));
    ProfileFile file;
    QVERIFY(file.Load(path, "GBK"));
    QCOMPARE(file.GetString(S("S"), S("k"), S("<default>")), expected);
}

// Pairs a value with the exact line Save has to write for it. Quotes are added where reading would
// otherwise change the value: with blanks at an edge, or with a matching pair of quotes around it.
void ProfileFileTest::writtenValuesReadBackExactly_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("plain") << S("abc") << QByteArray("k=abc");
    QTest::newRow("empty") << QString() << QByteArray("k=");
    QTest::newRow("leading blank") << S(" abc") << QByteArray("k=\" abc\"");
    QTest::newRow("trailing tab") << S("abc\t") << QByteArray("k=\"abc\t\"");
    QTest::newRow("blank only") << S(" ") << QByteArray("k=\" \"");
    // Reading takes one pair of quotes off, so a value with its own pair needs another around it:
    // "abc" in quotes is stored with two quotes on each side.
    QTest::newRow("double-quoted") << S("\"abc\"") << QByteArray("k=\"\"abc\"\"");
    QTest::newRow("single-quoted") << S("'abc'") << QByteArray("k=\"'abc'\"");
    QTest::newRow("quote pair only") << S("\"\"") << QByteArray("k=\"\"\"\"");
    // A lone quote and two different quotes survive reading as they are, so this row and the next
    // get no added pair.
    QTest::newRow("one quote") << S("\"") << QByteArray("k=\"");
    QTest::newRow("unmatched quotes") << S("\"abc'") << QByteArray("k=\"abc'");
    QTest::newRow("inner quotes") << S("a\"b'c") << QByteArray("k=a\"b'c");
    // "=" and ";" need no quotes, because the key ends at the first "=" and a comment has to begin
    // its line.
    QTest::newRow("equals and semicolon") << S("a=b;c") << QByteArray("k=a=b;c");
    QTest::newRow("Chinese") << S(" 备份 ") << Gbk(S("k=\" 备份 \""));
}

void ProfileFileTest::writtenValuesReadBackExactly()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, line);
    const QString path = PathOf(QStringLiteral("a.INI"));
    // The 旧 makes the file GBK and not UTF-8, so that the Chinese row is written in GBK.
    QVERIFY(WriteFile(path, Gbk(S("[S]\r\nk=old 旧\r\n"))));
    ProfileFile file;
    QVERIFY(file.Load(path, "GBK"));
    QVERIFY(file.SetString(S("S"), S("k"), value));
    // The value has to read the same while the change is still pending as it does from the saved
    // file below.
    QCOMPARE(file.GetString(S("S"), S("k"), S("<default>")), value);
    QVERIFY(file.Save(path));
    QCOMPARE(ReadFile(path), QByteArray("[S]\r\n") + line + "\r\n");

    ProfileFile again;
    QVERIFY(again.Load(path, "GBK"));
    QCOMPARE(again.GetString(S("S"), S("k"), S("<default>")), value);
}

// A changed line is written anew as name=value. The name keeps the spelling HoSt from the file and
// not HOST from the call, while the indent and the blanks around "=" and after the value are gone.
void ProfileFileTest::changedKeyKeepsItsSpellingFromTheFile()
{
    const QString path = PathOf(QStringLiteral("a.INI"));
    QVERIFY(WriteFile(path, QByteArray("[S]\n  HoSt = old  \n")));
    ProfileFile file;
    QVERIFY(file.Load(path, "GBK"));
    QVERIFY(file.SetString(S("s"), S("HOST"), S("new")));
    QVERIFY(file.Save(path));
    QCOMPARE(ReadFile(path), QByteArray("[S]\nHoSt=new\n"));
}

void ProfileFileTest::valuesAreCutTo4095Units()
{
    const QString longValue = QString(5000, u'备');
    const QString path = PathOf(QStringLiteral("a.INI"));
    // One value lies above the limit and one exactly at it, so a cut that is one unit off would
    // show in Exact.
    QVERIFY(WriteFile(path, Gbk(S("[S]\r\nHost=") + longValue + S("\r\nExact=") + QString(4095, u'x') + S("\r\n"))));
    ProfileFile file;
    QVERIFY(file.Load(path, "GBK"));
    QCOMPARE(file.GetString(S("S"), S("Host")), longValue.left(ProfileFile::MaxValueLength));
    QCOMPARE(file.GetString(S("S"), S("Exact")), QString(4095, u'x'));

    // Quotes come off before the cut, as a 4,096-unit buffer would hold them.
    QVERIFY(file.SetString(S("S"), S("Quoted"), S(" ") + QString(4094, u'y')));
    // The value has 1 + 4094 = 4095 units and begins with a blank, so it is held in quotes and
    // takes 4097. Cutting before the quotes come off would lose the closing quote and with it the
    // pair.
    QCOMPARE(file.GetString(S("S"), S("Quoted")), S(" ") + QString(4094, u'y'));

    // A longer value is written whole; reading it gives its first 4,095 units.
    QVERIFY(file.SetString(S("S"), S("Written"), QString(4100, u'z')));
    QCOMPARE(file.GetString(S("S"), S("Written")), QString(4095, u'z'));
    QVERIFY(file.Save(path));
    QVERIFY(ReadFile(path).contains(QByteArray("Written=" + QByteArray(4100, 'z') + "\r\n")));
    ProfileFile again;
    QVERIFY(again.Load(path, "GBK"));
    QCOMPARE(again.GetString(S("S"), S("Written")), QString(4095, u'z'));
    QCOMPARE(again.GetString(S("S"), S("Host")), longValue.left(ProfileFile::MaxValueLength));
}

// New keys follow the last line that holds a key, in the order they were set. The line without
// "=", the comment and the blank line move behind them, although they stood right after b=2.
void ProfileFileTest::newKeyGoesAfterTheLastKeyOfItsSection()
{
    const QString path = PathOf(QStringLiteral("a.INI"));
    QVERIFY(WriteFile(path, QByteArray("[A]\r\n"
                                       "a=1\r\n"
                                       "; between\r\n"
                                       "b=2\r\n"
                                       "words without equals\r\n"
                                       "; after the keys\r\n"
                                       "\r\n"
                                       "[B]\r\n"
                                       "x=1\r\n")));
    ProfileFile file;
    QVERIFY(file.Load(path, "GBK"));
    QVERIFY(file.SetString(S("A"), S("c"), S("3")));
    QVERIFY(file.SetString(S("B"), S("y"), S("2")));
    QVERIFY(file.SetString(S("A"), S("d"), S("4")));
    // c has not been saved yet, so this call has to change the pending line. Adding another would
    // leave c=3 and c=33 in the file, and the first would be the one read.
    QVERIFY(file.SetString(S("A"), S("c"), S("33")));
    QVERIFY(file.Save(path));
    QCOMPARE(ReadFile(path), QByteArray("[A]\r\n"
                                        "a=1\r\n"
                                        "; between\r\n"
                                        "b=2\r\n"
                                        "c=33\r\n"
                                        "d=4\r\n"
                                        "words without equals\r\n"
                                        "; after the keys\r\n"
                                        "\r\n"
                                        "[B]\r\n"
                                        "x=1\r\n"
                                        "y=2\r\n"));
}

// With no key line to follow, a new key goes directly below the header and ahead of the comment.
// The second one goes after the first and not below the header again, which would reverse their
// order.
void ProfileFileTest::newKeyGoesRightAfterAHeaderWithoutKeys()
{
    const QString path = PathOf(QStringLiteral("a.INI"));
    QVERIFY(WriteFile(path, QByteArray("[A]\n; nothing here\n\n[B]\nx=1\n")));
    ProfileFile file;
    QVERIFY(file.Load(path, "GBK"));
    QVERIFY(file.SetString(S("a"), S("k"), S("v")));
    QVERIFY(file.SetString(S("A"), S("l"), S("w")));
    QVERIFY(file.Save(path));
    QCOMPARE(ReadFile(path), QByteArray("[A]\nk=v\nl=w\n; nothing here\n\n[B]\nx=1\n"));
}

void ProfileFileTest::newSectionGoesAtTheEnd_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("after a last line end") << QByteArray("[A]\r\na=1\r\n") << QByteArray("[A]\r\na=1\r\n[New]\r\nk=v\r\n");
    // a=1 has no line end and gets one first; otherwise the header would run on from the value.
    QTest::newRow("last line terminated first") << QByteArray("[A]\r\na=1") << QByteArray("[A]\r\na=1\r\n[New]\r\nk=v\r\n");
    QTest::newRow("after a trailing comment") << QByteArray("[A]\na=1\n; end") << QByteArray("[A]\na=1\n; end\n[New]\nk=v\n");
    QTest::newRow("after blank lines") << QByteArray("[A]\n\n\n") << QByteArray("[A]\n\n\n[New]\nk=v\n");
    // An empty file has no line end to copy, so the new lines end in CR LF.
    QTest::newRow("empty file") << QByteArray() << QByteArray("[New]\r\nk=v\r\n");
    QTest::newRow("BOM only") << QByteArray("\xEF\xBB\xBF") << QByteArray("\xEF\xBB\xBF[New]\r\nk=v\r\n");
    // A stray last byte stays last, so the added lines keep the 16-bit units aligned.
    QTest::newRow("UTF-16 with an odd byte count")
        << QByteArray("\xFF\xFE" + Utf16Le(S("[A]\r\na=1\r\n")) + "\x41")
        << QByteArray("\xFF\xFE" + Utf16Le(S("[A]\r\na=1\r\n[New]\r\nk=v\r\n")) + "\x41");
    // The missing line end goes in before the stray byte as well. Behind it, the two bytes of each
    // added unit would fall into different 16-bit units when the file is read again.
    QTest::newRow("UTF-16 with an odd byte count, last line without line end")
        << QByteArray("\xFF\xFE" + Utf16Le(S("[A]\r\na=1")) + "\x41")
        << QByteArray("\xFF\xFE" + Utf16Le(S("[A]\r\na=1\r\n[New]\r\nk=v\r\n")) + "\x41");
}

void ProfileFileTest::newSectionGoesAtTheEnd()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    const QString path = PathOf(QStringLiteral("a.INI"));
    QVERIFY(WriteFile(path, before));
    ProfileFile file;
    QVERIFY(file.Load(path, "GBK"));
    // Some rows have no [A], so what the key gives before the change is taken as what it must give
    // afterwards.
    const QString aBefore = file.GetString(S("A"), S("a"), S("<missing>"));
    QVERIFY(file.SetString(S("New"), S("k"), S("v")));
    QVERIFY(file.Save(path));
    QCOMPARE(ReadFile(path), after);
    ProfileFile again;
    QVERIFY(again.Load(path, "GBK"));
    QCOMPARE(again.GetString(S("A"), S("a"), S("<missing>")), aBefore);
    QCOMPARE(again.GetString(S("New"), S("k")), S("v"));
}

void ProfileFileTest::keysAddedToEarlierSectionsStayInThem()
{
    // The last section of the file and the new sections after it all grow
    // at the file's end; each key must still land in its own section.
    const QString path = PathOf(QStringLiteral("a.INI"));
    // The header has no line end. It needs one before anything can follow, and just one, although
    // keys and sections are added behind it in turns.
    QVERIFY(WriteFile(path, QByteArray("[Last]")));
    ProfileFile file;
    QVERIFY(file.Load(path, "GBK"));
    QVERIFY(file.SetString(S("A"), S("a1"), S("1")));
    QVERIFY(file.SetString(S("B"), S("b1"), S("1")));
    QVERIFY(file.SetString(S("Last"), S("l1"), S("1")));
    QVERIFY(file.SetString(S("A"), S("a2"), S("2")));
    QVERIFY(file.SetString(S("C"), S("c1"), S("1")));
    QVERIFY(file.SetString(S("Last"), S("l2"), S("2")));
    QVERIFY(file.SetString(S("B"), S("b2"), S("2")));
    QVERIFY(file.SetString(S("A"), S("a1"), S("11")));
    // The new sections stand in the order in which they were first named, A, B and C, and the keys
    // do so within their sections. a1 keeps its place when it becomes 11.
    const QByteArray expected("[Last]\r\nl1=1\r\nl2=2\r\n[A]\r\na1=11\r\na2=2\r\n[B]\r\nb1=1\r\nb2=2\r\n[C]\r\nc1=1\r\n");
    QVERIFY(file.Save(path));
    QCOMPARE(ReadFile(path), expected);
    // The object goes on answering after Save, without a new Load.
    QCOMPARE(file.GetString(S("B"), S("b2")), S("2"));
}

void ProfileFileTest::newFileIsUtf8WithCrLf()
{
    const QString path = PathOf(QStringLiteral("new.INI"));
    ProfileFile file;
    // The code page named here is for reading bytes that are no UTF-8. It does not make a new file
    // GBK.
    QVERIFY(file.Load(path, "GBK"));
    QCOMPARE(file.FileEncoding(), ProfileFile::Encoding::Utf8);
    QVERIFY(file.SetString(S("Job00"), S("Host"), S("主机")));
    QVERIFY(file.SetString(S("Job00"), S("LocalDir"), S("D:\\备份\\数据\\")));
    QVERIFY(file.Save(path));
    QCOMPARE(ReadFile(path), S("[Job00]\r\nHost=主机\r\nLocalDir=D:\\备份\\数据\\\r\n").toUtf8());

    // A document that was never loaded works the same way.
    ProfileFile fresh;
    QVERIFY(fresh.SetString(S("S"), S("k"), S("v")));
    QVERIFY(fresh.Save(PathOf(QStringLiteral("fresh.INI"))));
    QCOMPARE(ReadFile(PathOf(QStringLiteral("fresh.INI"))), QByteArray("[S]\r\nk=v\r\n"));
}

void ProfileFileTest::savesAsUtf16WhenTheEncodingWouldChangeAValue_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("after");
    // 录 is C2 BC in GBK: with 旧 gone the bytes form UTF-8 and would read as ¼.
    QTest::newRow("GBK that would read as UTF-8")
        << Gbk(S("; 录\n[S]\nk=旧\nj=/data/录/\n"))
        << S("new") << S("; 录\n[S]\nk=new\nj=/data/录/\n");
    // GBK has no code for Hangul or the emoji, so the whole file goes over to UTF-16. 数据 on the
    // line nobody touched must be converted with it, as a file cannot hold two encodings.
    QTest::newRow("a character outside GBK")
        << Gbk(S("[S]\r\nk=旧\r\nj=数据\r\n"))
        << S("사진 😀") << S("[S]\r\nk=사진 😀\r\nj=数据\r\n");
    // Bytes outside GBK's pairs go on reading as the decoder read them.
    const QByteArray odd("\xFF\x81\r");
    // The expected text takes the odd bytes through the same decoder and does not spell out what
    // they become. chopped(1) leaves out the CR, which the template brings itself.
    QTest::newRow("GBK with bytes that are no pair")
        << QByteArray("[S]\r\nbad=" + odd + "\nk=" + Gbk(S("旧")) + "\r\n")
        << S("😀") << S("[S]\r\nbad=%1\r\nk=😀\r\n").arg(QStringDecoder("GBK").decode(odd.chopped(1)));
    // A lone surrogate has no valid form in UTF-8, while UTF-16 can hold the unit as it is. The
    // last line has no line end and does not get one, since nothing is added after it.
    QTest::newRow("UTF-8 and a lone surrogate")
        << S("[S]\nk=旧\nj=数据").toUtf8()
        << QString(QChar(0xD800)) << QString(S("[S]\nk=") + QChar(0xD800) + S("\nj=数据"));
}

void ProfileFileTest::savesAsUtf16WhenTheEncodingWouldChangeAValue()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, value);
    QFETCH(QString, after);
    const QString path = PathOf(QStringLiteral("a.INI"));
    QVERIFY(WriteFile(path, before));
    ProfileFile file;
    QVERIFY(file.Load(path, "GBK"));
    // All rows start in another encoding, so the check after Save shows that the change to UTF-16
    // took place there.
    QVERIFY(file.FileEncoding() != ProfileFile::Encoding::Utf16LeBom);
    // Empty in the rows without this key. It is compared again at the end, to show that text read
    // from odd bytes reads the same after the conversion.
    const QString bad = file.GetString(S("S"), S("bad"));
    QVERIFY(file.SetString(S("S"), S("k"), value));
    QVERIFY2(file.Save(path), qPrintable(file.ErrorString()));
    QCOMPARE(file.FileEncoding(), ProfileFile::Encoding::Utf16LeBom);
    QCOMPARE(ReadFile(path), QByteArray("\xFF\xFE") + Utf16Le(after));

    // Later changes go on in UTF-16.
    QVERIFY(file.SetString(S("S"), S("n"), S("新")));
    // The file on disk is UTF-16 by now, so this save has to start from those bytes and not from
    // the ones loaded at first.
    QVERIFY(file.Save(path));
    ProfileFile again;
    QVERIFY(again.Load(path, "GBK"));
    QCOMPARE(again.FileEncoding(), ProfileFile::Encoding::Utf16LeBom);
    QCOMPARE(again.GetString(S("S"), S("k")), value);
    QCOMPARE(again.GetString(S("S"), S("bad")), bad);
    QCOMPARE(again.GetString(S("S"), S("n")), S("新"));
}

void ProfileFileTest::invalidBytesSurviveASave_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<ProfileFile::Encoding>("encoding");
    // 0x81 0x0D: a GBK lead byte cut off by a line end; 0xFF and 0x80 0x20 are no GBK characters.
    const QByteArray gbkHost = Gbk(S("主机"));
    // The section [\xFF] has a name that cannot be decoded, yet it still ends Job00, so Port goes
    // before it. Its k ends in a lead byte without a second one and must stay that way too.
    QTest::newRow("GBK")
        << QByteArray(QByteArray("; bad \xFF comment \x81\r\n[Job00]\r\nJunk=\x81\x20\xFE\r\n\x80\x80\x80\r\nHost=") + gbkHost + "\r\nUser=\xFF\xFF\r\n[\xFF]\r\nk=\x81\r\n")
        << QByteArray("; bad \xFF comment \x81\r\n[Job00]\r\nJunk=\x81\x20\xFE\r\n\x80\x80\x80\r\nHost=new\r\nUser=\xFF\xFF\r\nPort=21\r\n[\xFF]\r\nk=\x81\r\n")
        << ProfileFile::Encoding::CodePage;
    // C3 28 is a lead byte without its continuation, ED A0 80 an encoded surrogate, and F8 opens a
    // five-byte form, none of which is valid UTF-8. The BOM keeps the file from being taken for
    // GBK all the same.
    QTest::newRow("UTF-8 with BOM")
        << QByteArray("\xEF\xBB\xBF[Job00]\nJunk=\xC3\x28\xED\xA0\x80\n\xF8\x88\x80\x80\x80\nHost=old\n")
        << QByteArray("\xEF\xBB\xBF[Job00]\nJunk=\xC3\x28\xED\xA0\x80\n\xF8\x88\x80\x80\x80\nHost=new\nPort=21\n")
        << ProfileFile::Encoding::Utf8Bom;
    // The six bytes are the units D800, DC00 and DC00: one proper pair and a low surrogate left
    // over. Their number is passed along because the literal begins with a NUL, where a plain C
    // string would end.
    QTest::newRow("UTF-16LE with lone surrogates and an odd last byte")
        << QByteArray(QByteArray("\xFF\xFE") + Utf16Le(S("[Job00]\r\nJunk=")) + QByteArray("\x00\xD8\x00\xDC\x00\xDC", 6) + Utf16Le(S("\r\nHost=old\r\n; end")) + QByteArray("\x41", 1))
        << QByteArray(QByteArray("\xFF\xFE") + Utf16Le(S("[Job00]\r\nJunk=")) + QByteArray("\x00\xD8\x00\xDC\x00\xDC", 6) + Utf16Le(S("\r\nHost=new\r\nPort=21\r\n; end")) + QByteArray("\x41", 1))
        << ProfileFile::Encoding::Utf16LeBom;
}

// Lines that were not changed have to be saved as the bytes they were loaded from. Decoding and
// encoding them again would put replacement characters where the invalid bytes stood.
void ProfileFileTest::invalidBytesSurviveASave()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(ProfileFile::Encoding, encoding);
    const QString path = PathOf(QStringLiteral("a.INI"));
    QVERIFY(WriteFile(path, before));
    ProfileFile file;
    QVERIFY(file.Load(path, "GBK"));
    QCOMPARE(file.FileEncoding(), encoding);
    QVERIFY(file.SetString(S("Job00"), S("Host"), S("new")));
    QVERIFY(file.SetString(S("Job00"), S("Port"), S("21")));
    QVERIFY(file.Save(path));
    QCOMPARE(ReadFile(path), after);
}

void ProfileFileTest::refusesTextsThatCannotBeStoredInALine_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    const QString nul(1, QChar(0));
    // A line end inside the value would make two lines of it, and the second would be read as
    // something else.
    QTest::newRow("CR in value") << S("S") << S("k") << S("a\rb");
    QTest::newRow("LF in value") << S("S") << S("k") << S("a\nb");
    QTest::newRow("NUL in value") << S("S") << S("k") << QString(S("a") + nul + S("b"));
    // The LF is at the edge of the key, so trimming it off first would let the key through; it has
    // to be looked for before that. The CR at the end of the section name below is the same case.
    QTest::newRow("LF in key") << S("S") << S("k\n") << S("v");
    QTest::newRow("NUL in key") << S("S") << nul << S("v");
    QTest::newRow("CR in section") << S("S\r") << S("k") << S("v");
    QTest::newRow("] in section") << S("a]b") << S("k") << S("v");
    // Written out, the line would be a=b=v and read back as key a with the value b=v.
    QTest::newRow("= in key") << S("S") << S("a=b") << S("v");
    // Blanks around a key do not count, so nothing is left of this one.
    QTest::newRow("empty key") << S("S") << S("  ") << S("v");
    QTest::newRow("key read as a comment") << S("S") << S(";k") << S("v");
    // The line would be [k=v] and read back as the header of a section named k=v.
    QTest::newRow("key read as a header") << S("S") << S("[k") << S("v]");
}

// A refused text must leave no trace: the document is not modified, and the old value still reads.
void ProfileFileTest::refusesTextsThatCannotBeStoredInALine()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    const QString path = PathOf(QStringLiteral("a.INI"));
    QVERIFY(WriteFile(path, QByteArray("[S]\r\nk=old\r\n")));
    ProfileFile file;
    QVERIFY(file.Load(path, "GBK"));
    QVERIFY(!file.SetString(section, key, value));
    QVERIFY(!file.IsModified());
    QCOMPARE(file.GetString(S("S"), S("k")), S("old"));
}

void ProfileFileTest::loadHandlesBadInput_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("loads");
    // A missing file is no error but an empty document, and so is one in a missing folder; that is
    // how a first save can create the file.
    QTest::newRow("missing file") << S("missing") << true;
    QTest::newRow("missing folder") << S("missing folder") << true;
    QTest::newRow("empty file") << S("empty") << true;
    QTest::newRow("a folder") << S("folder") << false;
    // Opening a FIFO for reading normally waits until someone writes to it, so Load has to turn it
    // away without getting stuck.
    QTest::newRow("a FIFO") << S("fifo") << false;
    QTest::newRow("unreadable file") << S("unreadable") << false;
    QTest::newRow("larger than 256 MiB") << S("huge") << false;
    QTest::newRow("sections without ], keys without =") << S("broken") << true;
    QTest::newRow("NUL bytes") << S("nul") << true;
}

void ProfileFileTest::loadHandlesBadInput()
{
    QFETCH(QString, kind);
    QFETCH(bool, loads);
    QString path = PathOf(QStringLiteral("a.INI"));
    if (kind == u"missing folder") {
        path = PathOf(QStringLiteral("no/such/a.INI"));
    } else if (kind == u"empty") {
        QVERIFY(WriteFile(path, {}));
    } else if (kind == u"folder") {
        QVERIFY(QDir(Dir->path()).mkdir(QStringLiteral("a.INI")));
    } else if (kind == u"fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == u"unreadable") {
        // Root could read the file in spite of its mode, and the row would then fail although Load
        // works as it should.
        if (RunningAsRoot())
            QSKIP("chmod 000 does not keep root from reading");
        QVERIFY(WriteFile(path, QByteArray("[S]\r\nk=v\r\n")));
        QVERIFY(QFile::setPermissions(path, {}));
    } else if (kind == u"huge") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(ProfileFile::MaxFileSize + 1)); // sparse: costs no disk
    } else if (kind == u"broken") {
        // [S and [T have no closing bracket, so the one header is [S] and k belongs to it. The
        // last lines try 100,001 brackets without an end and a line that is nothing but "=".
        QVERIFY(WriteFile(path, QByteArray("[S\r\n[S]\r\nno equals\r\n[T\r\nk=v\r\n[") + QByteArray(100000, '[') + "\r\n=\r\n"));
    } else if (kind == u"nul") {
        // The length is given because the text holds NULs: 5 bytes for the header line, 7 for the
        // k line and 5 for the last one make 17.
        QVERIFY(WriteFile(path, QByteArray("[S]\r\nk=a\0b\r\n\0\0\0\r\n", 17)));
    }

    ProfileFile file;
    QCOMPARE(file.Load(path, "GBK"), loads);
    // The error text is empty exactly when Load succeeds.
    QCOMPARE(file.ErrorString().isEmpty(), loads);
    if (kind == u"broken")
        QCOMPARE(file.GetString(S("S"), S("k")), S("v"));
    if (kind == u"nul")
        QCOMPARE(file.GetString(S("S"), S("k")), QString(S("a") + QChar(0) + S("b")));
    if (!loads) {
        // After a failed load nothing can be read and nothing set. A document that does not mirror
        // its file must not get as far as being saved over it.
        QCOMPARE(file.GetString(S("S"), S("k"), S("default")), S("default"));
        QVERIFY(!file.SetString(S("S"), S("k"), S("v")));
    }
}

// The file is pure ASCII and would read the same without a code page, yet an unknown name already
// fails Load. Found out later, it could strike when a value has to be saved.
void ProfileFileTest::unknownCodePageFailsNamingIt()
{
    const QString path = PathOf(QStringLiteral("a.INI"));
    QVERIFY(WriteFile(path, QByteArray("[S]\r\nk=v\r\n")));
    ProfileFile file;
    QVERIFY(!file.Load(path, "NoSuchCodePage-42"));
    QVERIFY2(file.ErrorString().contains(S("NoSuchCodePage-42")), qPrintable(file.ErrorString()));
    QVERIFY(!file.Save(path));
    QCOMPARE(ReadFile(path), QByteArray("[S]\r\nk=v\r\n"));
}

void ProfileFileTest::failedLoadRefusesToSave()
{
    const QString path = PathOf(QStringLiteral("a.INI"));
    {
        // The inner block closes the file, so its content and size are on disk before Load looks
        // at it.
        QFile huge(path);
        QVERIFY(huge.open(QIODevice::WriteOnly));
        QVERIFY(huge.write("[S]\r\nk=v\r\n") > 0);
        // The text at the front would be a good document by itself, and resize fills up the rest
        // with zeros to 10 bytes above the limit. Reading just a part would let a later save drop
        // what follows.
        QVERIFY(huge.resize(ProfileFile::MaxFileSize + 10));
    }
    ProfileFile file;
    QVERIFY(!file.Load(path, "GBK"));
    QVERIFY(!file.SetString(S("S"), S("k"), S("new")));
    QVERIFY(!file.Save(path));
    QVERIFY(!file.ErrorString().isEmpty());
    QCOMPARE(QFileInfo(path).size(), ProfileFile::MaxFileSize + 10);
    QFile kept(path);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // The header line and the k line have 5 bytes each. Together with the size checked above they
    // show that the file was left as it was, without reading all of it.
    QCOMPARE(kept.read(10), QByteArray("[S]\r\nk=v\r\n"));

    // A good load afterwards makes the document usable again.
    QVERIFY(WriteFile(path, QByteArray("[S]\r\nk=v\r\n")));
    QVERIFY(file.Load(path, "GBK"));
    QVERIFY(file.SetString(S("S"), S("k"), S("new")));
    QVERIFY(file.Save(path));
    QCOMPARE(ReadFile(path), QByteArray("[S]\r\nk=new\r\n"));
}

void ProfileFileTest::junkFileOf50MbStillGivesItsSection()
{
    // Random bytes hold line ends, "[", "]" and "=" at random, and are no valid
    // UTF-8, so the file is read as GBK; the section in the middle must still be found.
    QRandomGenerator random(20261218);
    // 50 MiB are 52,428,800 bytes, a multiple of four, so filling the array in 32-bit words leaves
    // no byte unset.
    QByteArray junk(50 * 1024 * 1024, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32*>(junk.data()), junk.size() / 4);
    // The CR LF in front ends whatever junk line comes before, so that the header starts a line of
    // its own. The last two lines are no header and no key and must not disturb the section.
    const QByteArray section = QByteArray("\r\n[Job00]\r\nHost=ftp.example.com\r\nLocalDir=") + Gbk(S("D:\\备份\\数据\\"))
        + "\r\nLong=" + QByteArray(100000, 'L') + "\r\n[no end\r\nno equals\r\n";
    const QByteArray before = junk.left(junk.size() / 2) + section + junk.mid(junk.size() / 2);
    const QString path = PathOf(QStringLiteral("junk.INI"));
    QVERIFY(WriteFile(path, before));

    ProfileFile file;
    QVERIFY(file.Load(path, "GBK"));
    QCOMPARE(file.FileEncoding(), ProfileFile::Encoding::CodePage);
    QCOMPARE(file.GetString(S("Job00"), S("Host")), S("ftp.example.com"));
    QCOMPARE(file.GetString(S("Job00"), S("LocalDir")), S("D:\\备份\\数据\\"));
    // The value has 100,000 characters in the file and is cut to the limit when read; the byte
    // comparison at the end shows that saving does not shorten it.
    QCOMPARE(file.GetString(S("Job00"), S("Long")), QString(ProfileFile::MaxValueLength, u'L'));
    QVERIFY(file.SetString(S("Job00"), S("Host"), S("ftp2.example.com")));
    QVERIFY(file.Save(path));

    QByteArray expected = before;
    const qsizetype at = expected.indexOf("\r\n[Job00]\r\nHost=ftp.example.com\r\n");
    QVERIFY(at >= 0);
    // 33 is the length of the text searched for: 2 + 7 + 2 for the header with its line ends, 20
    // for Host=ftp.example.com and 2 for the line end after it. The new text is one byte longer,
    // so the second half of the file moves.
    expected.replace(at, 33, "\r\n[Job00]\r\nHost=ftp2.example.com\r\n");
    QVERIFY(ReadFile(path) == expected); // not QCOMPARE: it would print 50 MB
}

void ProfileFileTest::failedSaveLeavesTheOldFileWhole_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing folder") << S("missing folder");
    QTest::newRow("read-only folder") << S("read-only folder");
    QTest::newRow("target is a folder") << S("target is a folder");
}

void ProfileFileTest::failedSaveLeavesTheOldFileWhole()
{
    QFETCH(QString, kind);
    const QByteArray old("[Job00]\r\nHost=old\r\n");
    // A folder of its own, so that its rights can be taken away while Dir keeps the rights it has.
    const QString folder = PathOf(QStringLiteral("jobs"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/a.INI");
    QVERIFY(WriteFile(path, old));

    ProfileFile file;
    QVERIFY(file.Load(path, "GBK"));
    QVERIFY(file.SetString(S("Job00"), S("Host"), S("new")));

    QString target = path;
    if (kind == u"missing folder") {
        target = folder + QStringLiteral("/gone/a.INI");
    } else if (kind == u"read-only folder") {
        if (RunningAsRoot())
            QSKIP("a read-only folder does not stop root from writing");
        // The file itself stays writable. The save must fail because nothing can be created beside
        // it, and must not fall back to writing over the old content.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    } else if (kind == u"target is a folder") {
        target = folder + QStringLiteral("/b.INI");
        // The inner folder gives b.INI content, so it is no empty folder that could be removed to
        // make room.
        QVERIFY(QDir().mkpath(target + QStringLiteral("/inside")));
    }
    QVERIFY(!file.Save(target));
    QVERIFY(!file.ErrorString().isEmpty());
    QVERIFY(file.IsModified()); // still there to save again
    // The last Save needs the rights back. In the rows that did not take them away this changes
    // nothing that matters.
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QCOMPARE(ReadFile(path), old);
    QStringList left = QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    // b.INI is the test's own obstacle and no leftover; in the other rows there is none to remove.
    left.removeAll(QStringLiteral("b.INI"));
    QCOMPARE(left, QStringList{QStringLiteral("a.INI")}); // no temporary file left behind

    // The change outlived the failed save and goes to the real path now, without a new SetString.
    QVERIFY(file.Save(path));
    QCOMPARE(ReadFile(path), QByteArray("[Job00]\r\nHost=new\r\n"));
}

// After Save the object takes the saved bytes as its file. The second round changes User and adds
// to Job01, both of which exist since the first round; starting again from the bytes of Load would
// add them a second time or lose them.
void ProfileFileTest::laterSavesStartFromTheSavedFile()
{
    const QString path = PathOf(QStringLiteral("a.INI"));
    QVERIFY(WriteFile(path, Gbk(S("[Job00]\nHost=a\n; 注释\n"))));
    ProfileFile file;
    QVERIFY(file.Load(path, "GBK"));
    QVERIFY(file.SetString(S("Job00"), S("User"), S("用户")));
    QVERIFY(file.SetString(S("Job01"), S("Host"), S("b")));
    QVERIFY(file.Save(path));
    QVERIFY(!file.IsModified());
    QCOMPARE(file.FileEncoding(), ProfileFile::Encoding::CodePage);
    QVERIFY(file.SetString(S("Job00"), S("User"), S("第二")));
    QVERIFY(file.SetString(S("Job01"), S("Port"), S("21")));
    QVERIFY(file.Save(path));
    // User stands once, with its second value and still before the comment. The LF of the original
    // is used for the lines of both rounds.
    QCOMPARE(ReadFile(path), Gbk(S("[Job00]\nHost=a\nUser=第二\n; 注释\n[Job01]\nHost=b\nPort=21\n")));
}

void ProfileFileTest::saveFollowsALinkOnlyIntoAFileOfTheLinksOwner_data()
{
    QTest::addColumn<bool>("sameOwner");
    QTest::newRow("a link of the file's owner is followed") << true;
    QTest::newRow("a link into another account's file is refused") << false;
}

void ProfileFileTest::saveFollowsALinkOnlyIntoAFileOfTheLinksOwner()
{
    QFETCH(bool, sameOwner);
    const QByteArray old("[Job00]\r\nHost=old\r\n");
    QString target = PathOf(QStringLiteral("elsewhere.INI"));
    QVERIFY(WriteFile(target, old));
    if (!sameOwner) {
        // Root makes the file another account's; anyone else links to one of root's, which no save could write.
        if (RunningAsRoot())
            QCOMPARE(::chown(QFile::encodeName(target).constData(), 65534, 65534), 0);
        else
            target = QStringLiteral("/etc/passwd");
    }
    // Read beforehand, so that the comparison works for the test's own file and for a system file
    // whose content the test does not know.
    const QByteArray before = ReadFile(target);
    const QString link = PathOf(QStringLiteral("a.INI"));
    QVERIFY(QFile::link(target, link));

    ProfileFile file;
    // Loading follows the link whoever owns the file behind it; the rule about owners applies to
    // saving.
    QVERIFY(file.Load(link, "GBK"));
    QVERIFY(file.SetString(S("Job00"), S("Host"), S("new")));
    QCOMPARE(file.Save(link), sameOwner);
    // The link stays a link in both rows. Where it is followed, the file behind it is the one that
    // gets replaced.
    QVERIFY(QFileInfo(link).isSymLink());
    if (sameOwner) {
        QCOMPARE(ReadFile(target), QByteArray("[Job00]\r\nHost=new\r\n"));
    } else {
        QVERIFY2(file.ErrorString().contains(QStringLiteral("a link to a file of another account")), qPrintable(file.ErrorString()));
        QCOMPARE(ReadFile(target), before);
    }
}

void ProfileFileTest::jobFileOf99SectionsIsReadAndRewrittenWhole()
{
    QString text;
    for (int i = 0; i < 99; ++i) {
        // The number is padded to two digits, which gives Job00 to Job98. The %1 in the values
        // below is not padded, so Job00 has the host ftp0.example.com.
        text += QStringLiteral("[Job%1]\r\n").arg(i, 2, 10, QChar(u'0'));
        text += S("Host=ftp%1.example.com\r\nUser=用户%1\r\nPass=TWP1:c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0\r\n"
                  "RemoteDir=/数据/%1\r\nLocalDir=D:\\备份\\数据\\%1\\\r\nAction=down\r\nPort=21\r\n"
                  "TmInterVal=3600\r\nEnabled=1\r\nPASV=1\r\nIsFile=0\r\n")
                    .arg(i);
    }
    const QString path = PathOf(QStringLiteral("jobs.INI"));
    QVERIFY(WriteFile(path, Gbk(text)));
    // These 11 keys must be the ones in the template above; the loops below rely on each of them
    // having a value in all sections.
    const QStringList keys = {S("Host"), S("User"), S("Pass"), S("RemoteDir"), S("LocalDir"), S("Action"),
                              S("Port"), S("TmInterVal"), S("Enabled"), S("PASV"), S("IsFile")};

    ProfileFile file;
    QVERIFY(file.Load(path, "GBK"));
    for (int i = 0; i < 99; ++i) {
        const QString section = QStringLiteral("Job%1").arg(i, 2, 10, QChar(u'0'));
        for (const QString& key : keys)
            QVERIFY(!file.GetString(section, key).isEmpty());
    }
    for (int i = 0; i < 99; ++i) {
        const QString section = QStringLiteral("Job%1").arg(i, 2, 10, QChar(u'0'));
        // The new value is read from the document while earlier changes are pending, and 99 × 11 =
        // 1,089 lines are changed before the one save.
        for (const QString& key : keys)
            QVERIFY(file.SetString(section, key, file.GetString(section, key) + S("变")));
    }
    QVERIFY(file.Save(path));

    ProfileFile again;
    QVERIFY(again.Load(path, "GBK"));
    // The last section stands for the rest. The backslash before 变 is an ordinary character and
    // neither escapes it nor goes away.
    QCOMPARE(again.GetString(S("Job98"), S("LocalDir")), S("D:\\备份\\数据\\98\\变"));
}

void ProfileFileTest::manySectionsAndKeysAreEachFound()
{
    // 20,000 sections, read and written key by key.
    QByteArray text;
    for (int i = 0; i < 20000; ++i)
        text += "[S" + QByteArray::number(i) + "]\nk=" + QByteArray::number(i) + "\n";
    const QString path = PathOf(QStringLiteral("many.INI"));
    QVERIFY(WriteFile(path, text));
    ProfileFile file;
    QVERIFY(file.Load(path, "GBK"));
    // If each lookup went through the file from its start, the work would grow with the square of
    // the number of sections. The loop also adds a line to each section before the next is read,
    // so what was added earlier must not shift what is found later.
    for (int i = 0; i < 20000; ++i) {
        const QString section = S("s") + QString::number(i);
        // The file has a capital S and a small k, the call the reverse, so the lookup has to
        // ignore case here as well.
        QCOMPARE(file.GetString(section, S("K")), QString::number(i));
        QVERIFY(file.SetString(section, S("k"), QString::number(i + 1)));
        QVERIFY(file.SetString(section, S("n"), S("x")));
    }
    QVERIFY(file.Save(path));
    ProfileFile again;
    QVERIFY(again.Load(path, "GBK"));
    // The last section held 19999 and was raised by one. A change that had landed in a
    // neighbouring section would show here as another number.
    QCOMPARE(again.GetString(S("S19999"), S("k")), S("20000"));
    QCOMPARE(again.GetString(S("S19999"), S("n")), S("x"));
}

QTEST_GUILESS_MAIN(ProfileFileTest)
#include "tst_ProfileFile.moc"
