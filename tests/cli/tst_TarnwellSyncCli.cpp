/*
 * Tests the tarnwell-sync program from outside: it is started as a child process, and its exit
 * status, its output, the bytes of the job file and the commands a local FTP server received are
 * checked. Job files are built as text from JobKeys by JobSection, encoded by FileBytes and
 * compared by JobFileMismatch. initTestCase must come first, as it protects the passwords the
 * fixtures carry; init then makes a new Work folder for each row, and cleanup drops server and
 * folders. The statuses expected are 0 for success, 1 for a failed operation, 2 for an unusable
 * job file and 64 for bad arguments.
 */
#include "platform/DataProtection.h"
#include "platform/ProfileFile.h"
#include "support/FtpTestServer.h"
#include "support/ProgramRun.h"
#include "support/TestCertificates.h"
#include "support/TestFiles.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <tuple>

namespace {

// Two minutes, the longest a test waits for a child it started itself. waitForFinished returns as
// soon as the child ends, so the length costs time only when a child hangs.
constexpr int ProgramWaitMs = 120'000;

// The encodings a job file comes in: Windows writes UTF-16LE with a BOM or
// the ANSI code page (GBK on Chinese Windows), both with CR LF; a file
// edited on Linux is UTF-8 with LF.
enum class Encoding { Utf16LeBom, Gbk, Utf8 };

// Stands in the expected text for a password the command has just protected:
// each protection draws a new nonce.
const QString NewlyProtected = QStringLiteral("<protected>");

// Takes the text by value because replace works in place. The text must hold bare "\n": "a\nb"
// becomes "a\r\nb" for the two Windows encodings, while a "\r\n" already there would become
// "\r\r\n".
QString WithLineEnds(QString text, Encoding encoding)
{
    return encoding == Encoding::Utf8 ? text : text.replace(u'\n', QStringLiteral("\r\n"));
}

// Only the UTF-16 form gets a BOM, and it has to be asked for with WriteBom. UTF-8 leaves the
// switch by its break and is encoded by the last line.
QByteArray EncodeExactly(const QString& text, Encoding encoding)
{
    switch (encoding) {
    case Encoding::Utf16LeBom:
        return QStringEncoder(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom)(text);
    case Encoding::Gbk:
        return QStringEncoder("GBK")(text);
    case Encoding::Utf8:
        break;
    }
    return text.toUtf8();
}

// The decoder swallows a leading BOM, so the text compares without one and EncodeExactly puts it
// back. Bytes that do not fit the encoding become replacement characters without any error, which
// is why JobFileMismatch encodes the result again.
QString DecodeExactly(const QByteArray& bytes, Encoding encoding)
{
    switch (encoding) {
    case Encoding::Utf16LeBom:
        return QStringDecoder(QStringDecoder::Utf16LE)(bytes);
    case Encoding::Gbk:
        return QStringDecoder("GBK")(bytes);
    case Encoding::Utf8:
        break;
    }
    return QString::fromUtf8(bytes);
}

// A job file as its writer leaves it, from a text written with "\n".
QByteArray FileBytes(const QString& text, Encoding encoding)
{
    // Line ends come first, while the text is still characters: in UTF-16 each CR or LF takes two
    // bytes, and replacing single bytes after encoding would tear the units apart.
    return EncodeExactly(WithLineEnds(text, encoding), encoding);
}

QByteArray ReadAll(const QString& path)
{
    // A file that cannot be opened reads as empty, just as an empty file does. Where the
    // difference matters, the tests also ask whether the file exists.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the missing folders on the way, so tests can write "pub/a.txt" into an empty root. A
// QVERIFY that fails in here marks the test as failed but returns from this helper alone; the test
// itself goes on to its next line.
void WriteAll(const QString& path, const QByteArray& bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

void SetModified(const QString& path, const QDateTime& time)
{
    // setFileTime needs an open file. ReadWrite opens it without truncating, so the contents stay
    // as they were written.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

// Where the job file differs from the expected text, in its encoding and
// with its line ends; empty when every byte is as expected, so that what the
// command had no reason to touch is unchanged.
QString JobFileMismatch(const QString& path, Encoding encoding, const QString& expected)
{
    // Decoding hides foreign bytes and a missing BOM. Encoding the text again brings both to
    // light: the result equals the file only when every byte belongs to the expected encoding.
    const QByteArray bytes = ReadAll(path);
    const QString text = DecodeExactly(bytes, encoding);
    if (EncodeExactly(text, encoding) != bytes)
        return QStringLiteral("the file is no longer in its encoding");
    const QString expectedText = WithLineEnds(expected, encoding);
    // The whole expected text is escaped first, which also changes the placeholder; that is why
    // the next line looks for its escaped form. "Pass=<protected>" then accepts the TWP1: marker
    // followed by Base64 text, but no password in clear. The pattern is anchored, so extra text
    // before or after the expected one counts as a mismatch.
    QString pattern = QRegularExpression::escape(expectedText);
    pattern.replace(QRegularExpression::escape(NewlyProtected), QStringLiteral("TWP1:[A-Za-z0-9+/]+={0,2}"));
    if (QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text).hasMatch())
        return {};
    // Line ends made visible, one line of the file a line of the message.
    const auto shown
        = [](QString part) { return part.replace(u'\r', QStringLiteral("\\r")).replace(u'\n', QStringLiteral("\\n\n")); };
    // The multi-argument arg replaces both places in one go, so a "%2" that happened to stand in
    // the file's text would not be filled in.
    return QStringLiteral("the file reads:\n%1\n--- expected:\n%2").arg(shown(text), shown(expectedText));
}

// The keys of a job section as the program writes them, in its order.
struct JobKeys {
    // Kept as text, since the file and the list output are compared character by character. The
    // defaults make a suspended download on port 21 without passive mode; Blanked starts from them
    // as well, so a change here also changes what a removed job is expected to leave.
    QString Host;
    QString User;
    QString Pass;
    QString RemoteDir;
    QString LocalDir;
    QString Action = QStringLiteral("down");
    QString Port = QStringLiteral("21");
    QString TmInterVal = QStringLiteral("0");
    QString Enabled = QStringLiteral("0");
    QString PASV = QStringLiteral("0");
    QString IsFile; // empty: the section has no IsFile key

    // What a save leaves of the section of a deleted job.
    JobKeys Blanked() const
    {
        // Starting from the defaults empties the five texts and sets the action to down and the
        // numbers to 0; the port alone has to be set apart. For SiteJob that turns Action=up,
        // Port=2121 and IsFile=1 into down, 0 and 0.
        JobKeys blank;
        blank.Port = QStringLiteral("0");
        // A section without the key must not gain one, as the comparison of the file would see the
        // extra line.
        if (!IsFile.isEmpty())
            blank.IsFile = QStringLiteral("0");
        return blank;
    }

    // The line `list` shows for it.
    QString ListLine(int slot) const
    {
        // The columns do not follow the file: the port comes right after the host and the password
        // is left out. A job without an IsFile key is listed with 0, like one that has the key set
        // to 0.
        return QStringList {QString::number(slot), Host, Port, User, RemoteDir, LocalDir, Action, TmInterVal, Enabled, PASV,
            IsFile.isEmpty() ? QStringLiteral("0") : IsFile}
            .join(u'\t');
    }
};

// extraLines (an unknown key, a comment) stand after LocalDir.
QString JobSection(int number, const JobKeys& keys, const QString& extraLines = {})
{
    // The number is padded to two digits, so 7 gives [Job07]. The order of the lines below is part
    // of the expectation, because files are compared as a whole.
    QString text = QStringLiteral("[Job%1]\n").arg(number, 2, 10, QLatin1Char('0'));
    // The values go in through one arg call, so a percent sign in a folder or password is not
    // taken for another place to fill.
    text += QStringLiteral("Host=%1\nUser=%2\nPass=%3\nRemoteDir=%4\nLocalDir=%5\n")
                .arg(keys.Host, keys.User, keys.Pass, keys.RemoteDir, keys.LocalDir);
    text += extraLines;
    text += QStringLiteral("Action=%1\nPort=%2\nTmInterVal=%3\nEnabled=%4\nPASV=%5\n")
                .arg(keys.Action, keys.Port, keys.TmInterVal, keys.Enabled, keys.PASV);
    // An empty value means that the key is absent, which is not the same as "IsFile=0" in the
    // file.
    if (!keys.IsFile.isEmpty())
        text += QStringLiteral("IsFile=") + keys.IsFile + u'\n';
    return text;
}

QString ListOutput(const QStringList& lines)
{
    // An empty table prints nothing at all, not even a line end, so the empty list needs a case of
    // its own.
    return lines.isEmpty() ? QString() : lines.join(u'\n') + u'\n';
}

// What a test expects of a fixture job after its command. Removed stands for a section that is
// still in the file but blanked, and for a job that is gone from the listing.
enum class JobState { Enabled, Suspended, Removed };

// The three encodings, each with the line ends its writer uses.
QList<std::pair<const char*, Encoding>> Encodings()
{
    return {{"UTF-16LE with BOM, CR LF", Encoding::Utf16LeBom}, {"GBK, CR LF", Encoding::Gbk}, {"UTF-8, LF", Encoding::Utf8}};
}

void EncodingRows()
{
    // Fills the rows for tests that vary by encoding alone. The column can hold the enum because
    // it is declared as a metatype further down.
    QTest::addColumn<Encoding>("encoding");
    for (const auto& [name, encoding] : Encodings())
        QTest::newRow(name) << encoding;
}

QStringList Arguments(std::initializer_list<const char*> texts)
{
    // The source texts are UTF-8, so Chinese names reach the program as they are written in the
    // tests.
    QStringList list;
    for (const char* text : texts)
        list.append(QString::fromUtf8(text));
    return list;
}

QStringList SlotLines(const QString& output, int slot)
{
    // Slot 0 looks for "[0] ", so "[0] a.txt" gives "a.txt", and "[1] b.txt" is passed over. The
    // lines keep the order in which they were printed, which the tests rely on for the first and
    // last ones.
    const QString prefix = QStringLiteral("[%1] ").arg(slot);
    QStringList lines;
    for (const QString& line : output.split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(prefix))
            lines.append(line.mid(prefix.size()));
    }
    return lines;
}

// Every file and folder under root: relative path, and the bytes of files.
QMap<QString, QByteArray> Tree(const QString& root)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString relative = QDir(root).relativeFilePath(it.filePath());
        // Folders carry a marker in place of contents. An empty folder thus counts in a
        // comparison, and a folder never equals an empty file of the same name. Times are left
        // out, so two trees are equal when names and bytes agree.
        tree.insert(relative, it.fileInfo().isDir() ? QByteArrayLiteral("<folder>") : ReadAll(it.filePath()));
    }
    return tree;
}

// A port on loopback where nothing listens: taken, then given back.
quint16 ClosedPort()
{
    QTcpServer probe;
    // Without a port number, listen lets the system pick a free one. A result of 0 says that none
    // could be had, which the caller has to check.
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

// QFETCH and addColumn need these types as metatypes. The macro specialises a Qt template and
// therefore has to stand at global scope, outside the unnamed namespace that holds the enums.
Q_DECLARE_METATYPE(Encoding)
Q_DECLARE_METATYPE(JobState)

class TarnwellSyncCliTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds these slots by name: initTestCase runs once, init and cleanup run around each
    // data row, and a function ending in _data fills the rows of the test before it runs.
    void initTestCase();
    void init();
    void cleanup();

    void listShowsTheJobsOfAWindowsWrittenFile_data();
    void listShowsTheJobsOfAWindowsWrittenFile();
    void enableDisableAndRemoveRewriteOnlyTheirValues_data();
    void enableDisableAndRemoveRewriteOnlyTheirValues();
    void addAppendsTheJobInTheFilesOwnEncoding_data();
    void addAppendsTheJobInTheFilesOwnEncoding();
    void sectionsWithGapsAreRenumberedAtTheNextSave_data();
    void sectionsWithGapsAreRenumberedAtTheNextSave();
    void addStoresTheJobAsTheDialogWould_data();
    void addStoresTheJobAsTheDialogWould();
    void addStoresABracketedAddressPlain_data();
    void addStoresABracketedAddressPlain();
    void addingAJobOfTheSameIdentityReplacesItInItsSlot();
    void addRefusesWhatTheDialogRefuses_data();
    void addRefusesWhatTheDialogRefuses();
    void addWithoutPasswordAndWithoutTerminalIsABadArgument_data();
    void addWithoutPasswordAndWithoutTerminalIsABadArgument();
    void noCommandPrintsAPassword();
    void withoutJobFileOptionTheMainProgramsJobFileBesideItIsUsed();
    void jobFileComesFromTheOptionTheEnvironmentOrBesideTheProgram_data();
    void jobFileComesFromTheOptionTheEnvironmentOrBesideTheProgram();
    void versionIsPrinted();
    void emptyTableListsNothing_data();
    void emptyTableListsNothing();
    void unreadableJobFileExitsWith2_data();
    void unreadableJobFileExitsWith2();
    void addToAJobFileThatCannotBeWrittenExitsWith2();
    void badArgumentsExitWith64AndChangeNothing_data();
    void badArgumentsExitWith64AndChangeNothing();
    void operationsOnAFreeSlotExitWith1_data();
    void operationsOnAFreeSlotExitWith1();

    void lsListsFilesWithSizesAndDirectoriesByName_data();
    void lsListsFilesWithSizesAndDirectoriesByName();
    void lsWithAWrongPasswordShowsTheServersRefusal();
    void lsReachesABracketedIpv6Address_data();
    void lsReachesABracketedIpv6Address();
    void serverNamesReachTheTerminalEscapedAndUnmistakable();
    void aFolderTheCodePageCannotDecodeIsListedAndRunAsItIsSpelt();

    void runSyncsDownloadAndUploadJobsThenFindsNoDifferences();
    void runWithoutSlotsRunsTheEnabledJobsOnly();
    void runThatCannotLogInFails_data();
    void runThatCannotLogInFails();
    void dryRunNamesWhatWouldBeFetchedAndFetchesNothing_data();
    void dryRunNamesWhatWouldBeFetchedAndFetchesNothing();
    void dryRunOfAnUploadSendsNothing();
    void runWhoseFilesFailedExitsWith1AndSaysWhich();
    void historyListsEachRunNewestFirstWithItsFailedFiles();
    void addStoresFiltersAndTheDryRunNamesWhatTheyLeaveOut();
    void addRefusesAMalformedPatternOrLimitNamingIt_data();
    void addRefusesAMalformedPatternOrLimitNamingIt();
    void addsAtTheSameTimeKeepEveryJob();
    void jobRunningInAnotherProcessIsLeftAlone();
    void helpDescribesTheProgramAndEachCommand_data();
    void helpDescribesTheProgramAndEachCommand();
    void interruptAtThePasswordPromptRestoresTheEcho();
    void daemonRunsUntilTerminatedAndStopsCleanly();
    void controlCharacterInAnArgumentIsRefusedNamingIt_data();
    void controlCharacterInAnArgumentIsRefusedNamingIt();
    void argumentThatIsNoUtf8IsRefused_data();
    void argumentThatIsNoUtf8IsRefused();
    void addStoresTheTlsChoice_data();
    void addStoresTheTlsChoice();
    void tlsJobsRunOnlyOverTls_data();
    void tlsJobsRunOnlyOverTls();
    void lsOverTlsTrustsTheStoreOrThePinnedCertificate_data();
    void lsOverTlsTrustsTheStoreOrThePinnedCertificate();

private:
    QString JobFilePath() const { return Work->filePath(QStringLiteral("jobs/tarnwell.INI")); }
    // tarnwell-sync with the test's job file, in Work; password: TARNWELL_PASSWORD, unset when null.
    ProgramResult Sync(const QStringList& arguments, const QString& password = {});
    ProgramResult Run(const QString& program, const QStringList& arguments, const QString& password);
    bool StartServer(FtpTestServer::Options options = {});
    // tarnwell-sync with the test's job file, started and left running.
    std::unique_ptr<QProcess> StartSync(const QStringList& arguments, const QString& password = {});
    QProcessEnvironment ProgramEnvironment(const QString& password) const;
    // Adds a job of the test server's account with an interval of an hour,
    // local relative to Work; the slot it printed, or why it failed.
    QString AddServerJob(
        const QString& remote, const QString& local, const QStringList& options, const QString& password = {}, quint16 port = 0);

    // The jobs of the file a Windows program would leave behind.
    JobKeys BackupJob() const;
    JobKeys SiteJob() const;
    QString WindowsDocument(const JobKeys& backup, const JobKeys& site) const;
    JobKeys AddedJob() const;
    QStringList AddedJobArguments() const;

    TestCertificates Certificates;
    QTemporaryDir Private; // machine id and settings of the child processes
    QString MachineIdFile;
    // These two hold the protected form of the passwords, not the clear text, so a fixture that no
    // command touches keeps its bytes through a save.
    QString BackupPass;
    QString SitePass;
    std::unique_ptr<QTemporaryDir> Work;
    std::unique_ptr<QTemporaryDir> ServerRoot;
    // Declared after the folder it serves, so it is destroyed first; cleanup keeps the same order
    // by hand.
    std::unique_ptr<FtpTestServer> Server;
};

void TarnwellSyncCliTest::initTestCase()
{
    QVERIFY(Private.isValid());
    MachineIdFile = Private.filePath(QStringLiteral("machine-id"));
    WriteAll(MachineIdFile, "5b1f0c7e9d2a4b3c8e6f7a1b2c3d4e5f\n");
    // The passwords of the fixtures are protected as the program itself
    // would protect them on this machine, so an untouched job keeps its bytes.
    qputenv("TARNWELL_MACHINE_ID_FILE", MachineIdFile.toLocal8Bit());
    // Made after the variable above is set, so that the passwords are protected for the machine id
    // the children will be given.
    const DataProtection protection;
    QVERIFY(protection.IsAvailable());
    BackupPass = protection.Protect(QStringLiteral("备份口令"));
    SitePass = protection.Protect(QStringLiteral("site-secret"));
    // The marker is checked here because the tests that compare whole files count on the program
    // recognising these values as protected already.
    QVERIFY(DataProtection::HasMarker(BackupPass) && DataProtection::HasMarker(SitePass));
    // Checked once up front, so that a program that was not built is reported here and not by
    // every test in its own way.
    QVERIFY(QFileInfo(QStringLiteral(TARNWELL_SYNC_PROGRAM)).isExecutable());
    QVERIFY2(Certificates.Make(), qPrintable(Certificates.ErrorText()));
    // The child processes trust the private CA the way OpenSSL lets any program.
    qputenv("SSL_CERT_FILE", Certificates.CaFile().toLocal8Bit());
}

void TarnwellSyncCliTest::init()
{
    // A new folder for each row. The jobs folder exists but holds no job file, which the tests
    // that start from nothing depend on.
    Work = std::make_unique<QTemporaryDir>();
    QVERIFY(Work->isValid());
    QVERIFY(QDir(Work->path()).mkpath(QStringLiteral("jobs")));
}

void TarnwellSyncCliTest::cleanup()
{
    // Runs after a failed test too. The server goes before the folder it serves, and Work goes
    // last.
    Server.reset();
    ServerRoot.reset();
    Work.reset();
}

ProgramResult TarnwellSyncCliTest::Sync(const QStringList& arguments, const QString& password)
{
    // The option comes before the command, as it belongs to the program as a whole. Tests about
    // finding the job file without it must call Run, since Sync adds it in each case.
    return Run(QStringLiteral(TARNWELL_SYNC_PROGRAM), QStringList {QStringLiteral("--job-file"), JobFilePath()} + arguments, password);
}

QProcessEnvironment TarnwellSyncCliTest::ProgramEnvironment(const QString& password) const
{
    // Children start from this process's environment, so variables the tests set with qputenv,
    // such as SSL_CERT_FILE, reach them. A password the caller happens to have exported is taken
    // out first.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("TARNWELL_PASSWORD"));
    // Null and empty are told apart on purpose: a null password leaves the variable unset, an
    // empty one sets it to nothing, and one test has a row for each.
    if (!password.isNull())
        environment.insert(QStringLiteral("TARNWELL_PASSWORD"), password);
    // The developer's own settings (code pages, timeouts) must not leak in.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), Private.filePath(QStringLiteral("config")));
    // Given by name and not left to be inherited, because one test points this process's own
    // variable at another machine id for a while.
    environment.insert(QStringLiteral("TARNWELL_MACHINE_ID_FILE"), MachineIdFile);
    // Run locks of this test's processes only.
    environment.insert(QStringLiteral("TARNWELL_RUNTIME_DIR"), Private.filePath(QStringLiteral("runtime")));
    return environment;
}

std::unique_ptr<QProcess> TarnwellSyncCliTest::StartSync(const QStringList& arguments, const QString& password)
{
    // Returns without waiting, so the caller decides when to wait, terminate or kill. If a check
    // fails first, the QProcess is destroyed with the unique_ptr and kills the child, so none
    // stays behind.
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(ProgramEnvironment(password));
    process->setWorkingDirectory(Work->path());
    process->start(QStringLiteral(TARNWELL_SYNC_PROGRAM), QStringList {QStringLiteral("--job-file"), JobFilePath()} + arguments);
    // Ends the child's standard input at once; a command that tries to read from it meets the end
    // of input and does not hang.
    process->closeWriteChannel();
    return process;
}

ProgramResult TarnwellSyncCliTest::Run(const QString& program, const QStringList& arguments, const QString& password)
{
    return RunProgram(program, arguments, ProgramEnvironment(password), Work->path());
}

// Makes a new root for each server and writes it into the options, whatever they held before. It
// reports failure as false and a warning and leaves the verdict to the caller: most tests fail on
// it, while the IPv6 test skips.
bool TarnwellSyncCliTest::StartServer(FtpTestServer::Options options)
{
    ServerRoot = std::make_unique<QTemporaryDir>();
    if (!ServerRoot->isValid())
        return false;
    options.Root = ServerRoot->path();
    Server = std::make_unique<FtpTestServer>();
    if (!Server->Start(options)) {
        qWarning("%s", qPrintable(Server->ErrorText()));
        return false;
    }
    return true;
}

QString TarnwellSyncCliTest::AddServerJob(
    const QString& remote, const QString& local, const QStringList& options, const QString& password, quint16 port)
{
    // Neither a direction nor --enable is included, so the caller's options must bring --down or
    // --up. A port of 0 stands for the port of the running server, which has to be started first.
    const QStringList add {QStringLiteral("add"), QStringLiteral("--host"), Server->Host(), QStringLiteral("--port"),
        QString::number(port != 0 ? port : Server->Port()), QStringLiteral("--user"), Server->User(), QStringLiteral("--remote"),
        remote, QStringLiteral("--local"), Work->filePath(local), QStringLiteral("--interval"), QStringLiteral("1h")};
    // A null password stands for the server's own. To make a job whose login will fail, the caller
    // passes a wrong one.
    const ProgramResult added = Sync(add + options, password.isNull() ? Server->Password() : password);
    // On failure the text begins with "exit", so a test that compares the result with a slot such
    // as "0" shows status and error output in its message.
    return added.Status == 0 ? added.Out.trimmed() : QStringLiteral("exit %1: %2").arg(added.Status).arg(added.Err);
}

JobKeys TarnwellSyncCliTest::BackupJob() const
{
    // The first fixture: an enabled passive download every 5400 s, with Chinese folder names that
    // come out as different bytes in each encoding. It has no IsFile key, so saves must not add
    // one.
    JobKeys job;
    job.Host = QStringLiteral("ftp.example.com");
    job.User = QStringLiteral("backup");
    job.Pass = BackupPass;
    job.RemoteDir = QStringLiteral("/数据");
    job.LocalDir = QStringLiteral("D:\\备份\\数据\\");
    job.TmInterVal = QStringLiteral("5400");
    job.Enabled = QStringLiteral("1");
    job.PASV = QStringLiteral("1");
    return job;
}

JobKeys TarnwellSyncCliTest::SiteJob() const
{
    // The opposite of the backup job in most respects: a suspended upload of a single file on port
    // 2121, with the IsFile key present. Together the two cover both values of each switch.
    JobKeys job;
    job.Host = QStringLiteral("192.0.2.7");
    job.User = QStringLiteral("web");
    job.Pass = SitePass;
    job.RemoteDir = QStringLiteral("/www/index.html");
    job.LocalDir = QStringLiteral("D:\\站点\\index.html");
    job.Action = QStringLiteral("up");
    job.Port = QStringLiteral("2121");
    job.TmInterVal = QStringLiteral("600");
    job.IsFile = QStringLiteral("1");
    return job;
}

QString TarnwellSyncCliTest::WindowsDocument(const JobKeys& backup, const JobKeys& site) const
{
    // The jobs stand among things the program has no use for: comments, other sections, and an
    // unknown key and a comment inside the first job. Called with changed jobs, it gives the file
    // expected after a save, with all of these in place.
    return QStringLiteral("; Tarnwell 同步任务\n[Settings]\nTheme=蓝色\n\n")
        + JobSection(0, backup, QStringLiteral("Note=手工添加\n; 每天一次\n")) + JobSection(1, site)
        + QStringLiteral("\n[Window]\nLeft=10\n");
}

JobKeys TarnwellSyncCliTest::AddedJob() const
{
    // Must agree with AddedJobArguments: 1h30m is 3600 + 1800 = 5400 s, and the local folder has
    // gained its closing slash. The password is the placeholder, as its protected form cannot be
    // known beforehand.
    JobKeys job;
    job.Host = QStringLiteral("ftp.example.org");
    job.User = QStringLiteral("新用户");
    job.Pass = NewlyProtected;
    job.RemoteDir = QStringLiteral("/公共/新");
    job.LocalDir = QStringLiteral("/srv/备份/新/");
    job.Port = QStringLiteral("2100");
    job.TmInterVal = QStringLiteral("5400");
    job.Enabled = QStringLiteral("1");
    job.PASV = QStringLiteral("1");
    return job;
}

QStringList TarnwellSyncCliTest::AddedJobArguments() const
{
    // Carries no password; the caller hands one to Sync, which passes it through
    // TARNWELL_PASSWORD. Called without one, the command is refused, and one test uses it for just
    // that.
    return Arguments({"add", "--host", "ftp.example.org", "--port", "2100", "--user", "新用户", "--remote", "/公共/新", "--local",
        "/srv/备份/新", "--down", "--interval", "1h30m", "--pasv", "--enable"});
}

void TarnwellSyncCliTest::listShowsTheJobsOfAWindowsWrittenFile_data()
{
    EncodingRows();
}

void TarnwellSyncCliTest::listShowsTheJobsOfAWindowsWrittenFile()
{
    QFETCH(Encoding, encoding);
    const QByteArray original = FileBytes(WindowsDocument(BackupJob(), SiteJob()), encoding);
    WriteAll(JobFilePath(), original);

    const ProgramResult listed = Sync({QStringLiteral("list")});
    QCOMPARE(listed.Status, 0);
    // Written out in full and not built with ListLine, so the format that ListLine assumes for the
    // other tests is checked once against fixed text.
    QCOMPARE(listed.Out,
        QStringLiteral("0\tftp.example.com\t21\tbackup\t/数据\tD:\\备份\\数据\\\tdown\t5400\t1\t1\t0\n"
                       "1\t192.0.2.7\t2121\tweb\t/www/index.html\tD:\\站点\\index.html\tup\t600\t0\t0\t1\n"));
    // Listing only reads: the file must keep its bytes, in whichever encoding it came.
    QCOMPARE(ReadAll(JobFilePath()), original);
}

void TarnwellSyncCliTest::enableDisableAndRemoveRewriteOnlyTheirValues_data()
{
    // The last two columns give the state expected of each job afterwards; before the command the
    // backup job is enabled and the site job suspended. Six commands in three encodings make 18
    // rows, and two of the commands ask for a state the job already has.
    QTest::addColumn<Encoding>("encoding");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<JobState>("backup");
    QTest::addColumn<JobState>("site");
    for (const auto& [name, encoding] : Encodings()) {
        // The row's name joins encoding and change, as in "UTF-8, LF: remove the last job", so
        // names stay distinct across the encodings.
        const auto row = [name](const char* change) -> QTestData& { return QTest::addRow("%s: %s", name, change); };
        row("enable a suspended job") << encoding << QStringList {QStringLiteral("enable"), QStringLiteral("1")}
                                      << JobState::Enabled << JobState::Enabled;
        row("enable an enabled job") << encoding << QStringList {QStringLiteral("enable"), QStringLiteral("0")}
                                     << JobState::Enabled << JobState::Suspended;
        row("disable an enabled job") << encoding << QStringList {QStringLiteral("disable"), QStringLiteral("0")}
                                      << JobState::Suspended << JobState::Suspended;
        row("disable a suspended job") << encoding << QStringList {QStringLiteral("disable"), QStringLiteral("1")}
                                       << JobState::Enabled << JobState::Suspended;
        row("remove the first job") << encoding << QStringList {QStringLiteral("remove"), QStringLiteral("0")}
                                    << JobState::Removed << JobState::Suspended;
        row("remove the last job") << encoding << QStringList {QStringLiteral("remove"), QStringLiteral("1")} << JobState::Enabled
                                   << JobState::Removed;
    }
}

void TarnwellSyncCliTest::enableDisableAndRemoveRewriteOnlyTheirValues()
{
    QFETCH(Encoding, encoding);
    QFETCH(QStringList, command);
    QFETCH(JobState, backup);
    QFETCH(JobState, site);
    WriteAll(JobFilePath(), FileBytes(WindowsDocument(BackupJob(), SiteJob()), encoding));

    const ProgramResult changed = Sync(command);
    QCOMPARE(changed.Status, 0);
    // These commands say nothing when they succeed, unlike add, which prints the slot.
    QCOMPARE(changed.Out, QString());

    // The job comes in as a copy, so the fixture itself stays untouched. Removal wins over the
    // enabled switch, since a blanked section has Enabled=0 in any case.
    const auto after = [](JobKeys job, JobState state) {
        if (state == JobState::Removed)
            return job.Blanked();
        job.Enabled = state == JobState::Enabled ? QStringLiteral("1") : QStringLiteral("0");
        return job;
    };
    const JobKeys backupAfter = after(BackupJob(), backup);
    const JobKeys siteAfter = after(SiteJob(), site);
    // The whole document is compared, not just the changed value, so a comment, an unknown key or
    // a line end that a save had altered would show up.
    const QString mismatch = JobFileMismatch(JobFilePath(), encoding, WindowsDocument(backupAfter, siteAfter));
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));

    // Loading packs the remaining jobs into the lowest slots.
    QStringList lines;
    // The slot is the number of lines so far. With the backup job removed, the site job is listed
    // as slot 0, although its section in the file is still [Job01].
    for (const auto& [job, state] : {std::pair {backupAfter, backup}, std::pair {siteAfter, site}}) {
        if (state != JobState::Removed)
            lines.append(job.ListLine(int(lines.size())));
    }
    const ProgramResult listed = Sync({QStringLiteral("list")});
    QCOMPARE(listed.Status, 0);
    QCOMPARE(listed.Out, ListOutput(lines));
}

void TarnwellSyncCliTest::addAppendsTheJobInTheFilesOwnEncoding_data()
{
    EncodingRows();
}

void TarnwellSyncCliTest::addAppendsTheJobInTheFilesOwnEncoding()
{
    QFETCH(Encoding, encoding);
    const QString document = WindowsDocument(BackupJob(), SiteJob());
    WriteAll(JobFilePath(), FileBytes(document, encoding));

    const ProgramResult added = Sync(AddedJobArguments(), QStringLiteral("新密码-1"));
    QCOMPARE(added.Status, 0);
    // Slots 0 and 1 are taken, so the new job gets the next one, and its number is all that add
    // prints.
    QCOMPARE(added.Out, QStringLiteral("2\n"));
    // The new section goes to the very end, after [Window], and not next to the other jobs; what
    // stood in the file before must be unchanged in front of it.
    const QString mismatch = JobFileMismatch(JobFilePath(), encoding, document + JobSection(2, AddedJob()));
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));

    const ProgramResult listed = Sync({QStringLiteral("list")});
    QCOMPARE(listed.Status, 0);
    QCOMPARE(listed.Out, ListOutput({BackupJob().ListLine(0), SiteJob().ListLine(1), AddedJob().ListLine(2)}));
}

void TarnwellSyncCliTest::sectionsWithGapsAreRenumberedAtTheNextSave_data()
{
    QTest::addColumn<QStringList>("command");
    // The two flags are the states expected after the command. The file starts with its first job
    // suspended and its second enabled.
    QTest::addColumn<bool>("firstEnabled");
    QTest::addColumn<bool>("secondEnabled");
    QTest::addColumn<bool>("added");
    QTest::newRow("enable") << QStringList {QStringLiteral("enable"), QStringLiteral("0")} << true << true << false;
    // Nothing about the jobs changes here, yet the file is still expected to be rewritten, because
    // the sections have gaps and the passwords are in clear.
    QTest::newRow("enable without a change of state")
        << QStringList {QStringLiteral("enable"), QStringLiteral("1")} << false << true << false;
    QTest::newRow("disable") << QStringList {QStringLiteral("disable"), QStringLiteral("1")} << false << false << false;
    QTest::newRow("add") << AddedJobArguments() << false << true << true;
}

// A file an earlier version left with gaps and plain passwords: its jobs are
// shown in slots 0 and 1 and saved as Job00 and Job01.
void TarnwellSyncCliTest::sectionsWithGapsAreRenumberedAtTheNextSave()
{
    QFETCH(QStringList, command);
    QFETCH(bool, firstEnabled);
    QFETCH(bool, secondEnabled);
    QFETCH(bool, added);
    JobKeys third = BackupJob();
    third.Pass = QStringLiteral("旧口令3");
    third.Enabled = QStringLiteral("0");
    JobKeys seventh = SiteJob();
    seventh.Pass = QStringLiteral("old-7");
    seventh.Enabled = QStringLiteral("1");
    // The sections carry the numbers 3 and 7, with another section between them, and the second
    // has an unknown key. GBK is enough here, as the other tests cover the encodings.
    const QString document = QStringLiteral("; 旧版本\n") + JobSection(3, third) + QStringLiteral("[Settings]\nTheme=灰色\n")
        + JobSection(7, seventh, QStringLiteral("Extra=7\n"));
    WriteAll(JobFilePath(), FileBytes(document, Encoding::Gbk));

    const ProgramResult listed = Sync({QStringLiteral("list")});
    QCOMPARE(listed.Status, 0);
    QCOMPARE(listed.Out, ListOutput({third.ListLine(0), seventh.ListLine(1)}));
    // Showing the jobs in slots 0 and 1 must not renumber the file; that waits for a command that
    // saves.
    QCOMPARE(ReadAll(JobFilePath()), FileBytes(document, Encoding::Gbk));

    // The password matters for the add row alone; the other commands run with the variable set all
    // the same.
    const ProgramResult changed = Sync(command, QStringLiteral("新密码-1"));
    QCOMPARE(changed.Status, 0);

    JobKeys first = third;
    first.Pass = NewlyProtected;
    first.Enabled = firstEnabled ? QStringLiteral("1") : QStringLiteral("0");
    JobKeys second = seventh;
    second.Pass = NewlyProtected;
    second.Enabled = secondEnabled ? QStringLiteral("1") : QStringLiteral("0");
    // The old sections stay where they were but blanked, and the unknown key stays in [Job07] and
    // does not move along. The jobs themselves follow at the end as [Job00] and [Job01], with
    // their passwords now protected, and an added job comes after them.
    QString expected = QStringLiteral("; 旧版本\n") + JobSection(3, third.Blanked()) + QStringLiteral("[Settings]\nTheme=灰色\n")
        + JobSection(7, seventh.Blanked(), QStringLiteral("Extra=7\n")) + JobSection(0, first) + JobSection(1, second);
    if (added)
        expected += JobSection(2, AddedJob());
    const QString mismatch = JobFileMismatch(JobFilePath(), Encoding::Gbk, expected);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));

    QStringList lines {first.ListLine(0), second.ListLine(1)};
    if (added)
        lines.append(AddedJob().ListLine(2));
    QCOMPARE(Sync({QStringLiteral("list")}).Out, ListOutput(lines));
}

void TarnwellSyncCliTest::addStoresTheJobAsTheDialogWould_data()
{
    // The expected line is what list prints afterwards, with the interval in seconds: 2h30m is
    // 9000, 45m is 2700 and 1h1m is 3660.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("line");
    // {work} stands for the folder the command runs in.
    QTest::newRow("directory download gets a trailing slash")
        << Arguments({"--remote", "/pub", "--local", "/srv/in", "--down", "--interval", "1h"})
        << "0\th\t21\tu\t/pub\t/srv/in/\tdown\t3600\t0\t0\t0";
    QTest::newRow("a trailing slash is not doubled")
        << Arguments({"--remote", "/pub", "--local", "/srv/in/", "--down", "--interval", "1h"})
        << "0\th\t21\tu\t/pub\t/srv/in/\tdown\t3600\t0\t0\t0";
    // The folder "in" does not exist, so the path has to be tidied as text: "in/../mirror" becomes
    // "mirror" below the working folder, followed by the closing slash.
    QTest::newRow("relative local location becomes absolute")
        << Arguments({"--remote", "/pub", "--local", "in/../mirror", "--down", "--interval", "1h"})
        << "0\th\t21\tu\t/pub\t{work}/mirror/\tdown\t3600\t0\t0\t0";
    // With --file the local location names a file, so no slash is added, and the last column is 1.
    QTest::newRow("file job keeps its file name")
        << Arguments({"--remote", "/pub/a.zip", "--local", "/srv/a.zip", "--down", "--file", "--interval", "1h"})
        << "0\th\t21\tu\t/pub/a.zip\t/srv/a.zip\tdown\t3600\t0\t0\t1";
    QTest::newRow("upload, passive, enabled, other port")
        << Arguments(
               {"--remote", "/site", "--local", "/srv/站点", "--up", "--pasv", "--enable", "--port", "2121", "--interval", "2h30m"})
        << "0\th\t2121\tu\t/site\t/srv/站点/\tup\t9000\t1\t1\t0";
    QTest::newRow("minutes only") << Arguments({"--remote", "/pub", "--local", "/srv/in", "--down", "--interval", "45m"})
                                  << "0\th\t21\tu\t/pub\t/srv/in/\tdown\t2700\t0\t0\t0";
    QTest::newRow("one minute") << Arguments({"--remote", "/pub", "--local", "/srv/in", "--down", "--interval", "0h1m"})
                                << "0\th\t21\tu\t/pub\t/srv/in/\tdown\t60\t0\t0\t0";
    // Each option also takes its value after an equals sign, which needs its own path through the
    // argument reader's results.
    QTest::newRow("options as name=value")
        << Arguments({"--remote=/pub", "--local=/srv/in", "--up", "--interval=1h1m", "--port=990"})
        << "0\th\t990\tu\t/pub\t/srv/in/\tup\t3660\t0\t0\t0";
}

void TarnwellSyncCliTest::addStoresTheJobAsTheDialogWould()
{
    QFETCH(QStringList, options);
    QFETCH(QString, line);
    const ProgramResult added = Sync(Arguments({"add", "--host", "h", "--user", "u"}) + options, QStringLiteral("pw"));
    QCOMPARE(added.Status, 0);
    QCOMPARE(added.Out, QStringLiteral("0\n"));
    const ProgramResult listed = Sync({QStringLiteral("list")});
    QCOMPARE(listed.Status, 0);
    // The child learns its working folder from the system with symbolic links resolved, so the
    // temporary folder has to be resolved as well before the two can agree.
    QCOMPARE(listed.Out, line.replace(QStringLiteral("{work}"), QFileInfo(Work->path()).canonicalFilePath()) + u'\n');
}

void TarnwellSyncCliTest::addStoresABracketedAddressPlain_data()
{
    // Each row gives the host and port options; the rest of the command is the same for all. What
    // is stored must be the bare address, with a port from behind the brackets moved to the port
    // column.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("line");
    QTest::newRow("an IPv6 address in brackets") << Arguments({"--host", "[::1]"})
                                                 << "0\t::1\t21\tu\t/pub\t/srv/in/\tdown\t3600\t0\t0\t0";
    QTest::newRow("with its port") << Arguments({"--host", "[fe80::1]:2121"})
                                   << "0\tfe80::1\t2121\tu\t/pub\t/srv/in/\tdown\t3600\t0\t0\t0";
    // Naming the same port twice is accepted. Two different ones are refused, which a row of the
    // bad arguments covers.
    QTest::newRow("with the same port as --port") << Arguments({"--host", "[::1]:2121", "--port", "2121"})
                                                  << "0\t::1\t2121\tu\t/pub\t/srv/in/\tdown\t3600\t0\t0\t0";
    QTest::newRow("a plain address") << Arguments({"--host", "::1", "--port", "2121"})
                                     << "0\t::1\t2121\tu\t/pub\t/srv/in/\tdown\t3600\t0\t0\t0";
}

void TarnwellSyncCliTest::addStoresABracketedAddressPlain()
{
    QFETCH(QStringList, options);
    QFETCH(QString, line);
    const ProgramResult added = Sync(Arguments({"add", "--user", "u", "--remote", "/pub", "--local", "/srv/in", "--down",
                                         "--interval", "1h"}) + options,
        QStringLiteral("pw"));
    QCOMPARE(added.Status, 0);
    const ProgramResult listed = Sync({QStringLiteral("list")});
    QCOMPARE(listed.Out, line + u'\n');
}

void TarnwellSyncCliTest::addingAJobOfTheSameIdentityReplacesItInItsSlot()
{
    // Returns the slot that add printed. If the command fails, nothing is printed, so the
    // comparison with a slot number fails too.
    const auto add = [this](const QString& host, const QString& remote, const QString& local, const QString& interval) {
        const QStringList add {QStringLiteral("add"), QStringLiteral("--host"), host, QStringLiteral("--user"),
            QStringLiteral("u"), QStringLiteral("--remote"), remote, QStringLiteral("--local"), local, QStringLiteral("--down"),
            QStringLiteral("--interval"), interval};
        return Sync(add, QStringLiteral("pw")).Out;
    };
    QCOMPARE(add(QStringLiteral("h"), QStringLiteral("/pub"), QStringLiteral("/srv/a"), QStringLiteral("1h")),
        QStringLiteral("0\n"));
    QCOMPARE(add(QStringLiteral("h"), QStringLiteral("/other"), QStringLiteral("/srv/a"), QStringLiteral("1h")),
        QStringLiteral("1\n"));
    // Remote and local locations match without regard to case, the host exactly.
    QCOMPARE(add(QStringLiteral("h"), QStringLiteral("/PUB"), QStringLiteral("/SRV/A"), QStringLiteral("2h")),
        QStringLiteral("0\n"));
    // The capital H makes this another host and so a third job. JobRunLock::FileName draws the
    // same line: it lowers the case of the two locations but not of the host.
    QCOMPARE(add(QStringLiteral("H"), QStringLiteral("/pub"), QStringLiteral("/srv/a"), QStringLiteral("1h")),
        QStringLiteral("2\n"));

    // Slot 0 now has the spelling and the interval of the later add, 2h being 7200 s, and there is
    // no fourth line: the job was replaced as a whole, not merged or doubled.
    QCOMPARE(Sync({QStringLiteral("list")}).Out,
        QStringLiteral("0\th\t21\tu\t/PUB\t/SRV/A/\tdown\t7200\t0\t0\t0\n"
                       "1\th\t21\tu\t/other\t/srv/a/\tdown\t3600\t0\t0\t0\n"
                       "2\tH\t21\tu\t/pub\t/srv/a/\tdown\t3600\t0\t0\t0\n"));
}

void TarnwellSyncCliTest::addRefusesWhatTheDialogRefuses_data()
{
    // The message column holds the text the error output must contain, which tells the two reasons
    // for a refusal apart.
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("interval");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty local location") << QString() << QStringLiteral("1h") << QStringLiteral("本地位置为空!");
    QTest::newRow("zero minutes") << QStringLiteral("/srv/in") << QStringLiteral("0m") << QStringLiteral("请配置正确的时间间隔!");
    QTest::newRow("zero hours") << QStringLiteral("/srv/in") << QStringLiteral("0h") << QStringLiteral("请配置正确的时间间隔!");
    QTest::newRow("zero hours and minutes") << QStringLiteral("/srv/in") << QStringLiteral("0h0m")
                                            << QStringLiteral("请配置正确的时间间隔!");
    // Both values are bad here, so the message shows which check comes first.
    QTest::newRow("both: the local location is checked first") << QString() << QStringLiteral("0m")
                                                               << QStringLiteral("本地位置为空!");
}

void TarnwellSyncCliTest::addRefusesWhatTheDialogRefuses()
{
    QFETCH(QString, local);
    QFETCH(QString, interval);
    QFETCH(QString, message);
    const QByteArray original = FileBytes(WindowsDocument(BackupJob(), SiteJob()), Encoding::Gbk);
    WriteAll(JobFilePath(), original);

    // The two values are added as strings of their own, so that an empty location is passed as an
    // empty argument and does not vanish from the command.
    const QStringList add = Arguments({"add", "--host", "h", "--user", "u", "--remote", "/pub", "--down"})
        + QStringList {QStringLiteral("--local"), local, QStringLiteral("--interval"), interval};
    const ProgramResult refused = Sync(add, QStringLiteral("pw"));
    QCOMPARE(refused.Status, 64);
    QCOMPARE(refused.Out, QString());
    QVERIFY2(refused.Err.contains(message), qPrintable(refused.Err));
    // A refused add must not even rewrite the file in its own words, so the bytes are compared and
    // not the jobs.
    QCOMPARE(ReadAll(JobFilePath()), original);
}

void TarnwellSyncCliTest::addWithoutPasswordAndWithoutTerminalIsABadArgument_data()
{
    QTest::addColumn<QString>("password");
    // A null string leaves the variable out of the child's environment, while the empty one below
    // sets it without a value; both must count as no password.
    QTest::newRow("TARNWELL_PASSWORD not set") << QString();
    QTest::newRow("TARNWELL_PASSWORD empty") << "";
}

void TarnwellSyncCliTest::addWithoutPasswordAndWithoutTerminalIsABadArgument()
{
    QFETCH(QString, password);
    const QByteArray original = FileBytes(WindowsDocument(BackupJob(), SiteJob()), Encoding::Utf16LeBom);
    WriteAll(JobFilePath(), original);
    // The child's standard input is a pipe that is closed at once: no terminal to ask on.
    const ProgramResult refused = Sync(AddedJobArguments(), password);
    QCOMPARE(refused.Status, 64);
    QCOMPARE(refused.Out, QString());
    // The message has to name the variable, since it is the way to give a password where no one
    // can be asked.
    QVERIFY2(refused.Err.contains(QStringLiteral("TARNWELL_PASSWORD")), qPrintable(refused.Err));
    QCOMPARE(ReadAll(JobFilePath()), original);
}

void TarnwellSyncCliTest::noCommandPrintsAPassword()
{
    const QString otherMachineId = Private.filePath(QStringLiteral("other-machine-id"));
    WriteAll(otherMachineId, "ffffffffffffffffffffffffffffffff\n");
    // Protects one password as another machine would, by pointing this process at a second machine
    // id for a moment. The first one is restored before any check can leave the function, so later
    // tests find it in place.
    qputenv("TARNWELL_MACHINE_ID_FILE", otherMachineId.toLocal8Bit());
    const QString foreign = DataProtection().Protect(QStringLiteral("foreign-secret"));
    qputenv("TARNWELL_MACHINE_ID_FILE", MachineIdFile.toLocal8Bit());
    QVERIFY(DataProtection::HasMarker(foreign));

    JobKeys plain = BackupJob();
    plain.Pass = QStringLiteral("plain-secret-1");
    JobKeys fromOtherMachine = SiteJob();
    fromOtherMachine.Pass = foreign;
    // Three kinds of stored password side by side: in clear, protected for this machine, and
    // protected for another one.
    WriteAll(JobFilePath(),
        FileBytes(JobSection(0, plain) + JobSection(1, SiteJob()) + JobSection(2, fromOtherMachine), Encoding::Utf8));

    // The list holds the clear texts, two protected forms and the marker itself, so a password
    // shown in its stored form counts as printed too.
    const QStringList secrets {QStringLiteral("plain-secret-1"), QStringLiteral("site-secret"), SitePass, foreign,
        QStringLiteral("TWP1"), QStringLiteral("added-secret-4")};
    const ProgramResult added = Sync(AddedJobArguments(), QStringLiteral("added-secret-4"));
    QCOMPARE(added.Status, 0);
    const ProgramResult listed = Sync({QStringLiteral("list")});
    QCOMPARE(listed.Status, 0);
    // Four line ends for four jobs: the job whose password comes from another machine is still
    // listed. This and the host below prove that there was output to search.
    QCOMPARE(listed.Out.count(u'\n'), 4);
    QVERIFY(listed.Out.contains(QStringLiteral("192.0.2.7")));
    for (const ProgramResult& result : {added, listed}) {
        for (const QString& secret : secrets) {
            QVERIFY2(!result.Out.contains(secret) && !result.Err.contains(secret), qPrintable(secret));
        }
    }
}

void TarnwellSyncCliTest::withoutJobFileOptionTheMainProgramsJobFileBesideItIsUsed()
{
    // A copy of the companion in a folder of its own, beside the job file of "tarnwell".
    const QString program = Work->filePath(QStringLiteral("opt/tarnwell-sync"));
    QVERIFY(QDir().mkpath(Work->filePath(QStringLiteral("opt"))));
    // The copy matters because the program looks for its default job file beside itself.
    // QFile::copy keeps the permissions, so the copy can be run.
    QVERIFY(QFile::copy(QStringLiteral(TARNWELL_SYNC_PROGRAM), program));
    const QString jobFile = Work->filePath(QStringLiteral("opt/tarnwell.INI"));
    WriteAll(jobFile, FileBytes(WindowsDocument(BackupJob(), SiteJob()), Encoding::Utf16LeBom));

    // Run is used in place of Sync, which would name a job file and so bypass what is tested.
    const ProgramResult listed = Run(program, {QStringLiteral("list")}, {});
    QCOMPARE(listed.Status, 0);
    QCOMPARE(listed.Out, ListOutput({BackupJob().ListLine(0), SiteJob().ListLine(1)}));
    const ProgramResult removed = Run(program, {QStringLiteral("remove"), QStringLiteral("1")}, {});
    QCOMPARE(removed.Status, 0);
    const QString mismatch
        = JobFileMismatch(jobFile, Encoding::Utf16LeBom, WindowsDocument(BackupJob(), SiteJob().Blanked()));
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    // The job file is named after the main program, so none with the companion's own name may
    // appear after a save.
    QVERIFY(!QFileInfo::exists(Work->filePath(QStringLiteral("opt/tarnwell-sync.INI"))));
}

void TarnwellSyncCliTest::jobFileComesFromTheOptionTheEnvironmentOrBesideTheProgram_data()
{
    // The last two columns give the job file that must be read and the reason that --verbose must
    // print for it. With both sources given, the option wins.
    QTest::addColumn<bool>("option");
    QTest::addColumn<bool>("environment");
    QTest::addColumn<QString>("used");
    QTest::addColumn<QString>("why");
    QTest::newRow("neither") << false << false << "beside.INI" << "beside the program";
    QTest::newRow("environment") << false << true << "environment.INI" << "given by TARNWELL_JOB_FILE";
    QTest::newRow("option") << true << false << "option.INI" << "given with --job-file";
    QTest::newRow("option over environment") << true << true << "option.INI" << "given with --job-file";
}

void TarnwellSyncCliTest::jobFileComesFromTheOptionTheEnvironmentOrBesideTheProgram()
{
    QFETCH(bool, option);
    QFETCH(bool, environment);
    QFETCH(QString, used);
    QFETCH(QString, why);
    QVERIFY(QDir().mkpath(Work->filePath(QStringLiteral("opt"))));
    const QString program = Work->filePath(QStringLiteral("opt/tarnwell-sync"));
    QVERIFY(QFile::copy(QStringLiteral(TARNWELL_SYNC_PROGRAM), program));
    // Each candidate holds one job of its own host, so the listing shows which was read.
    const QMap<QString, QString> files {
        {QStringLiteral("beside.INI"), Work->filePath(QStringLiteral("opt/tarnwell.INI"))},
        {QStringLiteral("environment.INI"), Work->filePath(QStringLiteral("environment.INI"))},
        {QStringLiteral("option.INI"), Work->filePath(QStringLiteral("option.INI"))},
    };
    // Writes all three candidates in each row, so a wrong choice shows up as another host and not
    // as a missing file.
    for (auto file = files.cbegin(); file != files.cend(); ++file)
        WriteAll(file.value(), "[Job00]\nHost=" + file.key().toUtf8() + "\nUser=u\nPass=p\nRemoteDir=/r\nLocalDir=/l/\n");
    // Set in this process, from which the child's environment is built. It is unset right after
    // the run, before the first check, since a failed check would leave the function and hand the
    // variable to later tests.
    if (environment)
        qputenv("TARNWELL_JOB_FILE", QFile::encodeName(files[QStringLiteral("environment.INI")]));
    QStringList arguments {QStringLiteral("--verbose")};
    if (option)
        arguments << QStringLiteral("--job-file") << files[QStringLiteral("option.INI")];
    const ProgramResult listed = Run(program, arguments << QStringLiteral("list"), {});
    qunsetenv("TARNWELL_JOB_FILE");
    QCOMPARE(listed.Status, 0);
    // Field 1 of the line is the host, which is the name of the file the job came from.
    QCOMPARE(listed.Out.section(u'\t', 1, 1), used);
    QVERIFY2(listed.Err.contains(QStringLiteral("job file %1 (%2)").arg(files[used], why)), qPrintable(listed.Err));
}

void TarnwellSyncCliTest::versionIsPrinted()
{
    const ProgramResult shown = Run(QStringLiteral(TARNWELL_SYNC_PROGRAM), {QStringLiteral("--version")}, {});
    QCOMPARE(shown.Status, 0);
    // The version is a macro that the compiler joins to the texts around it, so program and test
    // must be built with the same one.
    QCOMPARE(shown.Out, QStringLiteral("tarnwell-sync " TARNWELL_VERSION "\n"));
}

void TarnwellSyncCliTest::emptyTableListsNothing_data()
{
    // What must count as no job: nothing in the file, sections a removal has blanked, a section
    // that lacks a password, and a number past the last slot.
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("document");
    QTest::newRow("no job file") << false << QString();
    QTest::newRow("empty file") << true << "";
    QTest::newRow("comments and other sections only") << true << "; nothing yet\n[Settings]\nTheme=Blue\n";
    QTest::newRow("blanked sections only") << true
                                           << "[Job00]\nHost=\nUser=\nPass=\nRemoteDir=\nLocalDir=\nAction=down\nPort=0\n";
    QTest::newRow("a section without a password") << true << "[Job00]\nHost=h\nUser=u\nPass=\nLocalDir=/l/\n";
    // The slots run from 0 to 98, which fits the rows elsewhere that refuse slot 99 and accept 98
    // as a free one.
    QTest::newRow("sections beyond Job98") << true << "[Job99]\nHost=h\nUser=u\nPass=p\nLocalDir=/l/\n";
}

void TarnwellSyncCliTest::emptyTableListsNothing()
{
    QFETCH(bool, exists);
    QFETCH(QString, document);
    if (exists)
        WriteAll(JobFilePath(), FileBytes(document, Encoding::Gbk));
    const ProgramResult listed = Sync({QStringLiteral("list")});
    QCOMPARE(listed.Status, 0);
    QCOMPARE(listed.Out, QString());
    // Listing must not create the file when there was none.
    QCOMPARE(QFileInfo::exists(JobFilePath()), exists);
    if (exists)
        QCOMPARE(ReadAll(JobFilePath()), FileBytes(document, Encoding::Gbk));
}

void TarnwellSyncCliTest::unreadableJobFileExitsWith2_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::newRow("list") << QStringList {QStringLiteral("list")};
    QTest::newRow("enable") << QStringList {QStringLiteral("enable"), QStringLiteral("0")};
    QTest::newRow("disable") << QStringList {QStringLiteral("disable"), QStringLiteral("0")};
    QTest::newRow("remove") << QStringList {QStringLiteral("remove"), QStringLiteral("0")};
    QTest::newRow("add") << AddedJobArguments();
    QTest::newRow("run") << QStringList {QStringLiteral("run")};
}

void TarnwellSyncCliTest::unreadableJobFileExitsWith2()
{
    QFETCH(QStringList, command);
    // A folder stands where the job file should be. It exists but cannot be read as a file, and
    // that holds for root too, for whom permission bits would not stop the reading. A missing file
    // would not do, as it counts as an empty table.
    QVERIFY(QDir().mkpath(JobFilePath()));
    const ProgramResult failed = Sync(command, QStringLiteral("pw"));
    QCOMPARE(failed.Status, 2);
    QCOMPARE(failed.Out, QString());
    QVERIFY2(failed.Err.contains(JobFilePath()), qPrintable(failed.Err));
    QVERIFY(QFileInfo(JobFilePath()).isDir());
    // The add row had a job to save, so this also shows that nothing was put into the folder in
    // place of a file.
    QVERIFY(QDir(JobFilePath()).isEmpty());
}

void TarnwellSyncCliTest::addToAJobFileThatCannotBeWrittenExitsWith2()
{
    // The job file's folder is a file: there is nothing to read, and no file can be made there.
    const QString folder = QFileInfo(JobFilePath()).path();
    QVERIFY(QDir(folder).removeRecursively());
    WriteAll(folder, "not a folder\n");
    const ProgramResult failed = Sync(AddedJobArguments(), QStringLiteral("pw"));
    QCOMPARE(failed.Status, 2);
    QCOMPARE(failed.Out, QString());
    // The status is the same as for a file that cannot be read, so the text is what shows that the
    // command got as far as saving.
    QVERIFY2(failed.Err.contains(QStringLiteral("cannot write")), qPrintable(failed.Err));
    QCOMPARE(ReadAll(folder), QByteArrayLiteral("not a folder\n"));
}

void TarnwellSyncCliTest::badArgumentsExitWith64AndChangeNothing_data()
{
    QTest::addColumn<QStringList>("command");
    // The command lacks only a direction and an interval, so each row completes it and puts in the
    // one thing to be refused.
    const auto add = [](std::initializer_list<const char*> texts) {
        return Arguments({"add", "--host", "h", "--user", "u", "--remote", "/pub", "--local", "/srv/in"}) + Arguments(texts);
    };
    QTest::newRow("no command") << QStringList();
    QTest::newRow("unknown command") << Arguments({"sync"});
    QTest::newRow("unknown option of list") << Arguments({"list", "--all"});
    QTest::newRow("unknown option of enable") << Arguments({"enable", "--force", "1"});
    QTest::newRow("unknown option of run") << Arguments({"run", "--fast"});
    QTest::newRow("unknown option of add") << add({"--down", "--interval", "1h", "--delete"});
    QTest::newRow("positional argument of add") << add({"--down", "--interval", "1h", "extra"});
    QTest::newRow("missing value at the end") << add({"--down", "--interval"});
    QTest::newRow("missing value of ls --port") << Arguments({"ls", "127.0.0.1", "--port"});
    QTest::newRow("missing host") << Arguments(
        {"add", "--user", "u", "--remote", "/pub", "--local", "/srv/in", "--down", "--interval", "1h"});
    QTest::newRow("no direction") << add({"--interval", "1h"});
    QTest::newRow("both directions") << add({"--down", "--up", "--interval", "1h"});
    QTest::newRow("port 0") << add({"--down", "--interval", "1h", "--port", "0"});
    QTest::newRow("port 65536") << add({"--down", "--interval", "1h", "--port", "65536"});
    QTest::newRow("port not a number") << add({"--down", "--interval", "1h", "--port", "ftp"});
    QTest::newRow("ls port not a number") << Arguments({"ls", "--port", "x21", "127.0.0.1"});
    QTest::newRow("interval in seconds") << add({"--down", "--interval", "90s"});
    QTest::newRow("interval minutes before hours") << add({"--down", "--interval", "30m1h"});
    QTest::newRow("interval without unit") << add({"--down", "--interval", "90"});
    QTest::newRow("interval empty") << add({"--down", "--interval", ""});
    // The slots end at 98, which makes 99 the first number out of range.
    QTest::newRow("slot 99") << Arguments({"enable", "99"});
    QTest::newRow("slot -1") << Arguments({"disable", "-1"});
    QTest::newRow("slot not a number") << Arguments({"remove", "first"});
    QTest::newRow("no slot") << Arguments({"enable"});
    QTest::newRow("two slots") << Arguments({"remove", "0", "1"});
    // Slot 0 holds a job and could run. One bad number must refuse the whole command before
    // anything is started, which the empty output confirms.
    QTest::newRow("run slot 99") << Arguments({"run", "0", "99"});
    QTest::newRow("ls without host") << Arguments({"ls"});
    QTest::newRow("an unknown kind of TLS") << add({"--down", "--interval", "1h", "--tls", "starttls"});
    QTest::newRow("TLS off is no choice") << add({"--down", "--interval", "1h", "--tls", "off"});
    // The fingerprint itself has a valid form, so what is refused is giving it without --tls; the
    // row after the next one tests a malformed one.
    QTest::newRow("a fingerprint without TLS")
        << add({"--down", "--interval", "1h", "--tls-fingerprint",
            "58542A67C05B6B30506787AFCF3C198806CF3DB042570A3CE9BB862CE9792F0A"});
    QTest::newRow("a fingerprint that is none") << add({"--down", "--interval", "1h", "--tls", "explicit", "--tls-fingerprint", "58:54"});
    QTest::newRow("ls with an unknown kind of TLS") << Arguments({"ls", "--tls", "yes", "127.0.0.1"});
    // Complete apart from the host, for the rows about brackets. The extra texts serve the row
    // that names a second, different port.
    const auto addHost = [](const char* host, std::initializer_list<const char*> texts) {
        return Arguments({"add", "--host", host, "--user", "u", "--remote", "/pub", "--local", "/srv/in", "--down",
                   "--interval", "1h"})
            + Arguments(texts);
    };
    QTest::newRow("an unclosed bracket") << addHost("[::1", {});
    QTest::newRow("empty brackets") << addHost("[]", {});
    QTest::newRow("a bracketed port that is none") << addHost("[::1]:ftp", {});
    QTest::newRow("a bracketed port of 0") << addHost("[::1]:0", {});
    QTest::newRow("text after the brackets") << addHost("[::1]x", {});
    QTest::newRow("two different ports") << addHost("[::1]:2121", {"--port", "21"});
    QTest::newRow("ls with an unclosed bracket") << Arguments({"ls", "[::1"});
    QTest::newRow("an empty remote location")
        << Arguments({"add", "--host", "h", "--user", "u", "--remote", "", "--local", "/srv/in", "--down", "--interval", "1h"});
    // Sync has already put a valid --job-file in front, so this empty one comes second and must
    // still be refused, not passed over in favour of the first.
    QTest::newRow("an empty job file name") << Arguments({"--job-file", "", "list"});
}

void TarnwellSyncCliTest::badArgumentsExitWith64AndChangeNothing()
{
    QFETCH(QStringList, command);
    const QByteArray original = FileBytes(WindowsDocument(BackupJob(), SiteJob()), Encoding::Gbk);
    WriteAll(JobFilePath(), original);
    // A password is set for each row, so that no command is refused for lack of one.
    const ProgramResult refused = Sync(command, QStringLiteral("pw"));
    QCOMPARE(refused.Status, 64);
    QCOMPARE(refused.Out, QString());
    QVERIFY(!refused.Err.isEmpty());
    QCOMPARE(ReadAll(JobFilePath()), original);
}

void TarnwellSyncCliTest::operationsOnAFreeSlotExitWith1_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::newRow("enable") << QStringList {QStringLiteral("enable"), QStringLiteral("5")};
    QTest::newRow("disable") << QStringList {QStringLiteral("disable"), QStringLiteral("5")};
    // The document has jobs in slots 0 and 1, which makes 2 the first free slot and 98, in the
    // next row, the last one there is.
    QTest::newRow("remove") << QStringList {QStringLiteral("remove"), QStringLiteral("2")};
    QTest::newRow("run") << QStringList {QStringLiteral("run"), QStringLiteral("98")};
}

void TarnwellSyncCliTest::operationsOnAFreeSlotExitWith1()
{
    QFETCH(QStringList, command);
    const QByteArray original = FileBytes(WindowsDocument(BackupJob(), SiteJob()), Encoding::Utf16LeBom);
    WriteAll(JobFilePath(), original);
    const ProgramResult failed = Sync(command);
    QCOMPARE(failed.Status, 1);
    // The slot is the last argument of each row, and the message must name it. These numbers are
    // in range, so the status is 1 and not the 64 of a bad argument.
    QVERIFY2(failed.Err.contains(QStringLiteral("slot %1 holds no job").arg(command.last())), qPrintable(failed.Err));
    QCOMPARE(ReadAll(JobFilePath()), original);
}

void TarnwellSyncCliTest::lsListsFilesWithSizesAndDirectoriesByName_data()
{
    QTest::addColumn<bool>("active");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("dataCommand");
    // The sizes follow from the files the test writes: 1024 letters, and 7 characters plus CR LF,
    // which makes 9.
    const QStringList top {QStringLiteral("file\t1024\ta.txt"), QStringLiteral("dir\t-\tdocs"), QStringLiteral("file\t9\t说明.txt")};
    QTest::newRow("passive, home directory") << false << QString() << top << "EPSV";
    // The last column is the command by which an FTP client opens its data connection: EPSV for
    // passive mode, EPRT for active mode.
    QTest::newRow("active, home directory") << true << QString() << top << "EPRT";
    QTest::newRow("passive, subdirectory") << false << "/docs"
                                           << QStringList {QStringLiteral("dir\t-\tinner"), QStringLiteral("file\t300017\tbig.bin")}
                                           << "EPSV";
    QTest::newRow("active, empty directory") << true << "/docs/inner" << QStringList() << "EPRT";
}

void TarnwellSyncCliTest::lsListsFilesWithSizesAndDirectoriesByName()
{
    QFETCH(bool, active);
    QFETCH(QString, path);
    QFETCH(QStringList, entries);
    QFETCH(QString, dataCommand);
    QVERIFY(StartServer());
    QVERIFY(QDir(ServerRoot->path()).mkpath(QStringLiteral("docs/inner")));
    WriteAll(ServerRoot->filePath(QStringLiteral("a.txt")), QByteArray(1024, 'a'));
    WriteAll(ServerRoot->filePath(QStringLiteral("说明.txt")), QByteArrayLiteral("read me\r\n"));
    WriteAll(ServerRoot->filePath(QStringLiteral("docs/big.bin")), TestFiles::Pattern(300'017));

    QStringList arguments {QStringLiteral("ls"), QStringLiteral("--port"), QString::number(Server->Port()),
        QStringLiteral("--user"), Server->User()};
    if (active)
        arguments.append(QStringLiteral("--active"));
    arguments.append(Server->Host());
    if (!path.isEmpty())
        arguments.append(path);
    const ProgramResult listed = Sync(arguments, Server->Password());
    QCOMPARE(listed.Status, 0);
    QStringList lines = listed.Out.split(u'\n', Qt::SkipEmptyParts);
    // Both sides are sorted, so the server's order does not matter, and neither does the order in
    // which the rows are written.
    lines.sort();
    entries.sort();
    QCOMPARE(lines, entries);
    // The output is the same in both modes, so the server's record is what shows that the mode
    // asked for was used. Each command is noted with a number in front, which the pattern steps
    // over.
    const QStringList commands = Server->ReceivedCommands();
    QVERIFY2(
        !commands.filter(QRegularExpression(QStringLiteral("^\\d+ ") + dataCommand)).isEmpty(), qPrintable(commands.join(u'\n')));
}

void TarnwellSyncCliTest::lsReachesABracketedIpv6Address_data()
{
    QTest::addColumn<bool>("portInHost");
    QTest::newRow("--port beside [::1]") << false;
    QTest::newRow("[::1]:port") << true;
}

void TarnwellSyncCliTest::lsReachesABracketedIpv6Address()
{
    QFETCH(bool, portInHost);
    FtpTestServer::Options options;
    options.Ipv6 = true;
    // A server that does not start is taken to mean that the machine has no IPv6 loopback, so the
    // test is skipped and not failed.
    if (!StartServer(options))
        QSKIP("no IPv6 loopback on this machine");
    WriteAll(ServerRoot->filePath(QStringLiteral("a.txt")), QByteArray(5, 'a'));
    const QString port = QString::number(Server->Port());
    QStringList arguments {QStringLiteral("ls"), QStringLiteral("--user"), Server->User()};
    // The port is given either behind the brackets or by its own option; the address keeps its
    // brackets in both cases.
    if (portInHost)
        arguments << QStringLiteral("[::1]:") + port;
    else
        arguments << QStringLiteral("--port") << port << QStringLiteral("[::1]");
    const ProgramResult listed = Sync(arguments, Server->Password());
    QVERIFY2(listed.Status == 0, qPrintable(listed.Err));
    QCOMPARE(listed.Out, QStringLiteral("file\t5\ta.txt\n"));
}

void TarnwellSyncCliTest::serverNamesReachTheTerminalEscapedAndUnmistakable()
{
    QVERIFY(StartServer());
    // A folder with colons in its name and a file with BEL and ESC in its name, followed by the
    // rest of a sequence that would clear a terminal's screen.
    QVERIFY(QDir(ServerRoot->path()).mkpath(QStringLiteral("pub/x:1:5")));
    WriteAll(ServerRoot->filePath(QStringLiteral("pub/bell\x07\x1b[2J.txt")), QByteArrayLiteral("b"));

    const ProgramResult listed = Sync({QStringLiteral("ls"), QStringLiteral("--port"), QString::number(Server->Port()),
                                          QStringLiteral("--user"), Server->User(), Server->Host(), QStringLiteral("/pub")},
        Server->Password());
    QCOMPARE(listed.Status, 0);
    QStringList lines = listed.Out.split(u'\n', Qt::SkipEmptyParts);
    lines.sort();
    // The control characters appear as the visible texts \x07 and \x1b. What follows them is
    // printable and stays as it is, as do the colons.
    QCOMPARE(lines, (QStringList {QStringLiteral("dir\t-\tx:1:5"), QStringLiteral("file\t1\tbell\\x07\\x1b[2J.txt")}));

    QCOMPARE(AddServerJob(QStringLiteral("/pub"), QStringLiteral("in"), Arguments({"--down", "--enable"})), QStringLiteral("0"));
    const ProgramResult run = Sync({QStringLiteral("run")});
    QCOMPARE(run.Status, 0);
    QVERIFY2(run.Out.contains(QStringLiteral("[0] bell\\x07\\x1b[2J.txt")), qPrintable(run.Out));
    // Looks for the raw characters as well, as the escaped form above could be printed in one line
    // and the real one in another.
    QVERIFY(!run.Out.contains(QChar(0x07)) && !run.Out.contains(QChar(0x1b)));
    // The escaping is for the display alone: on disk the file has its real name, control
    // characters included.
    QCOMPARE(ReadAll(Work->filePath(QStringLiteral("in/bell\x07\x1b[2J.txt"))), QByteArrayLiteral("b"));
}

void TarnwellSyncCliTest::aFolderTheCodePageCannotDecodeIsListedAndRunAsItIsSpelt()
{
    FtpTestServer::Options options;
    // Makes the server take names as raw bytes; the folder and one of the files made below have
    // names that are no text in its code page.
    options.ByteNames = true;
    QVERIFY(StartServer(options));
    // QTemporaryDir cannot remove names its code page does not decode.
    const auto clear = qScopeGuard([this] { TestFiles::ClearFolder(ServerRoot->path()); });
    // Bytes that are no UTF-8, the server code page of these tests.
    QVERIFY(TestFiles::MakeFolderNamed(ServerRoot->path(), "\xb1\xb8"));
    QVERIFY(TestFiles::WriteNamed(ServerRoot->path(), "\xb1\xb8/inside.txt", "abc"));
    QVERIFY(TestFiles::WriteNamed(ServerRoot->path(), "\xb1\xb8/\xb7\xdd.bin", "de"));
    const QStringList ls {QStringLiteral("ls"), QStringLiteral("--port"), QString::number(Server->Port()),
        QStringLiteral("--user"), Server->User(), Server->Host()};

    const ProgramResult top = Sync(ls, Server->Password());
    QCOMPARE(top.Status, 0);
    // Each byte that cannot be decoded is spelt as a percent sign and two hex digits, so the two
    // bytes B1 B8 become %B1%B8.
    QCOMPARE(top.Out, QStringLiteral("dir\t-\t%B1%B8\n"));
    // The spelling that was printed must work as an argument too, leading back to the folder with
    // the raw bytes.
    const ProgramResult inside = Sync(ls + QStringList {QStringLiteral("/%B1%B8")}, Server->Password());
    QVERIFY2(inside.Status == 0, qPrintable(inside.Err));
    QStringList lines = inside.Out.split(u'\n', Qt::SkipEmptyParts);
    lines.sort();
    QCOMPARE(lines, (QStringList {QStringLiteral("file\t2\t%B7%DD.bin"), QStringLiteral("file\t3\tinside.txt")}));

    QCOMPARE(AddServerJob(QStringLiteral("/%B1%B8"), QStringLiteral("in"), Arguments({"--down", "--enable"})), QStringLiteral("0"));
    const ProgramResult run = Sync({QStringLiteral("run")});
    QVERIFY2(run.Status == 0, qPrintable(run.Out + run.Err));
    QCOMPARE(ReadAll(Work->filePath(QStringLiteral("in/inside.txt"))), QByteArrayLiteral("abc"));
    // The local file takes the spelling for its name, as a download has to store it under a name
    // that is text.
    QCOMPARE(ReadAll(Work->filePath(QStringLiteral("in/%B7%DD.bin"))), QByteArrayLiteral("de"));

    // A folder really called "%B1%B8" keeps that name; the other is spelt apart, and each is reached by its spelling.
    QVERIFY(TestFiles::MakeFolderNamed(ServerRoot->path(), "%B1%B8"));
    QVERIFY(TestFiles::WriteNamed(ServerRoot->path(), "%B1%B8/literal.txt", "f"));
    const ProgramResult both = Sync(ls, Server->Password());
    lines = both.Out.split(u'\n', Qt::SkipEmptyParts);
    lines.sort();
    // With a folder literally called %B1%B8 beside it, the one with raw bytes can no longer have
    // that spelling and gets "%~2" added. The same argument as before now leads to the literal
    // folder, as the next check shows.
    QCOMPARE(lines, (QStringList {QStringLiteral("dir\t-\t%B1%B8"), QStringLiteral("dir\t-\t%B1%B8%~2")}));
    QCOMPARE(Sync(ls + QStringList {QStringLiteral("/%B1%B8")}, Server->Password()).Out, QStringLiteral("file\t1\tliteral.txt\n"));
    lines = Sync(ls + QStringList {QStringLiteral("/%B1%B8%~2")}, Server->Password()).Out.split(u'\n', Qt::SkipEmptyParts);
    lines.sort();
    QCOMPARE(lines, (QStringList {QStringLiteral("file\t2\t%B7%DD.bin"), QStringLiteral("file\t3\tinside.txt")}));
}

void TarnwellSyncCliTest::lsWithAWrongPasswordShowsTheServersRefusal()
{
    QVERIFY(StartServer());
    const QString wrong = QStringLiteral("wrong-Pa55");
    const ProgramResult refused = Sync({QStringLiteral("ls"), QStringLiteral("--port"), QString::number(Server->Port()),
                                           QStringLiteral("--user"), Server->User(), Server->Host()},
        wrong);
    QCOMPARE(refused.Status, 1);
    QCOMPARE(refused.Out, QString());
    // 530 is the FTP reply for a login that was not accepted. The server's own line must reach the
    // user, but not the password that was tried.
    QVERIFY2(refused.Err.contains(QRegularExpression(QStringLiteral("530 [^\\n]+"))), qPrintable(refused.Err));
    QVERIFY(!refused.Err.contains(wrong));
}

void TarnwellSyncCliTest::runSyncsDownloadAndUploadJobsThenFindsNoDifferences()
{
    QVERIFY(StartServer());
    const QDir serverRoot(ServerRoot->path());
    // The trees include folders with nothing in them and names outside ASCII, and the comparison
    // at the end demands that these arrive too.
    QVERIFY(serverRoot.mkpath(QStringLiteral("pub/深/层")) && serverRoot.mkpath(QStringLiteral("pub/empty")));
    WriteAll(serverRoot.filePath(QStringLiteral("pub/readme.txt")), QByteArrayLiteral("hello\n"));
    WriteAll(serverRoot.filePath(QStringLiteral("pub/深/表.csv")), QByteArrayLiteral("a,b\n1,2\n"));
    WriteAll(serverRoot.filePath(QStringLiteral("pub/深/层/big.bin")), TestFiles::Pattern(300'017));

    const QDir work(Work->path());
    QVERIFY(work.mkpath(QStringLiteral("site/img")) && work.mkpath(QStringLiteral("site/空")));
    WriteAll(work.filePath(QStringLiteral("site/index.html")), QByteArrayLiteral("<h1>hi</h1>\n"));
    WriteAll(work.filePath(QStringLiteral("site/img/logo.png")), TestFiles::Pattern(70'000));
    // A sent file is listed with the time the server stored it, in whole
    // minutes; local files of the past stay behind it.
    const QDateTime past = QDateTime::currentDateTime().addSecs(-2 * 3600);
    // Sets both local files two hours back, so the copy on the server is the younger one and the
    // second run has no reason to send them again.
    for (const char* name : {"site/index.html", "site/img/logo.png"})
        SetModified(work.filePath(QString::fromLatin1(name)), past);

    // The two jobs run in opposite directions, and the download uses passive mode while the upload
    // does not, so one run covers both ways.
    QCOMPARE(AddServerJob(QStringLiteral("/pub"), QStringLiteral("mirror"), Arguments({"--down", "--pasv", "--enable"})),
        QStringLiteral("0"));
    QCOMPARE(
        AddServerJob(QStringLiteral("/site-copy"), QStringLiteral("site"), Arguments({"--up", "--enable"})), QStringLiteral("1"));

    const ProgramResult first = Sync({QStringLiteral("run")});
    QVERIFY2(first.Status == 0, qPrintable(first.Out + first.Err));
    // For each slot, the files that must be named and the closing text with their number. The
    // names are listed in sorted order, since the printed lines are sorted before they are
    // compared.
    const QList<std::tuple<int, QStringList, QString>> runs {
        {0, Arguments({"big.bin", "readme.txt", "表.csv"}), QStringLiteral("本次同步了(3)个文件")},
        {1, Arguments({"index.html", "logo.png"}), QStringLiteral("本次同步了(2)个文件")},
    };
    for (const auto& [slot, names, result] : runs) {
        QStringList lines = SlotLines(first.Out, slot);
        // Three lines come on top of the files: connecting, scanning and the result. For slot 0
        // that makes 3 + 3 = 6. The number is checked before the lines are taken off the ends.
        QVERIFY2(lines.size() == names.size() + 3, qPrintable(first.Out));
        QCOMPARE(lines.takeFirst(), QStringLiteral("Connect To Server"));
        QCOMPARE(lines.takeFirst(), QStringLiteral("Scanning.Directory"));
        QCOMPARE(lines.takeLast(), result);
        lines.sort();
        QCOMPARE(lines, names);
    }
    // Compares names, folders and contents in both directions at once: a file too many on either
    // side counts as much as one that is missing.
    QVERIFY(Tree(work.filePath(QStringLiteral("mirror"))) == Tree(serverRoot.filePath(QStringLiteral("pub"))));
    QVERIFY(Tree(serverRoot.filePath(QStringLiteral("site-copy"))) == Tree(work.filePath(QStringLiteral("site"))));

    // Nothing has changed since, so each job must connect, scan and report no differences, without
    // naming a file.
    const ProgramResult second = Sync({QStringLiteral("run")});
    QVERIFY2(second.Status == 0, qPrintable(second.Out + second.Err));
    const QStringList unchanged = Arguments({"Connect To Server", "Scanning.Directory", "无差异文件需要同步。"});
    QCOMPARE(SlotLines(second.Out, 0), unchanged);
    QCOMPARE(SlotLines(second.Out, 1), unchanged);
}

void TarnwellSyncCliTest::runWithoutSlotsRunsTheEnabledJobsOnly()
{
    QVERIFY(StartServer());
    WriteAll(ServerRoot->filePath(QStringLiteral("pub/a.txt")), QByteArrayLiteral("a"));
    // Added without --enable, so this job is suspended; the one after it differs by that option
    // and by its local folder.
    QCOMPARE(AddServerJob(QStringLiteral("/pub"), QStringLiteral("suspended"), {QStringLiteral("--down")}), QStringLiteral("0"));
    QCOMPARE(
        AddServerJob(QStringLiteral("/pub"), QStringLiteral("enabled"), Arguments({"--down", "--enable"})), QStringLiteral("1"));
    const QStringList fetchedOne = Arguments({"Connect To Server", "Scanning.Directory", "a.txt", "本次同步了(1)个文件"});

    const ProgramResult all = Sync({QStringLiteral("run")});
    QCOMPARE(all.Status, 0);
    QCOMPARE(SlotLines(all.Out, 0), QStringList());
    QCOMPARE(SlotLines(all.Out, 1), fetchedOne);
    // The suspended job must leave no trace at all, not even its empty local folder.
    QVERIFY(!QFileInfo::exists(Work->filePath(QStringLiteral("suspended"))));

    // Named slots run whether enabled or not.
    const ProgramResult named = Sync({QStringLiteral("run"), QStringLiteral("0")});
    QCOMPARE(named.Status, 0);
    // The same four lines as for the enabled job: being named, the suspended one runs in full. The
    // enabled one, not being named, stays silent.
    QCOMPARE(SlotLines(named.Out, 0), fetchedOne);
    QCOMPARE(SlotLines(named.Out, 1), QStringList());
    QCOMPARE(ReadAll(Work->filePath(QStringLiteral("suspended/a.txt"))), QByteArrayLiteral("a"));
}

void TarnwellSyncCliTest::runThatCannotLogInFails_data()
{
    QTest::addColumn<bool>("listening");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("reason");
    // The reason is left empty because the system words it, so here any text after "Err:" will do.
    // For the wrong password, the server's 530 reply has to appear.
    QTest::newRow("nothing listens on the port") << false << "secret"
                                                 << "";
    QTest::newRow("wrong password") << true << "wrong-Pa55"
                                    << "530 ";
}

// The failing job ends its run with its "Err:" line; the other job still runs.
void TarnwellSyncCliTest::runThatCannotLogInFails()
{
    QFETCH(bool, listening);
    QFETCH(QString, password);
    QFETCH(QString, reason);
    QVERIFY(StartServer());
    WriteAll(ServerRoot->filePath(QStringLiteral("pub/a.txt")), QByteArrayLiteral("a"));
    // A job can be pointed at a port where nothing listens because add stores it without logging
    // in.
    const quint16 port = listening ? Server->Port() : ClosedPort();
    QVERIFY(port != 0);
    QCOMPARE(
        AddServerJob(QStringLiteral("/pub"), QStringLiteral("good"), Arguments({"--down", "--enable"})), QStringLiteral("0"));
    QCOMPARE(AddServerJob(QStringLiteral("/pub"), QStringLiteral("failing"), Arguments({"--down", "--enable"}), password, port),
        QStringLiteral("1"));

    const ProgramResult run = Sync({QStringLiteral("run")});
    QCOMPARE(run.Status, 1);
    // The fourth line of the good job is its result, after connecting, scanning and the one file.
    // value gives an empty string when there are fewer lines, so the check fails and does not
    // crash.
    QCOMPARE(SlotLines(run.Out, 0).value(3), QStringLiteral("本次同步了(1)个文件"));
    const QStringList lines = SlotLines(run.Out, 1);
    QVERIFY2(lines.size() == 2, qPrintable(run.Out));
    QCOMPARE(lines[0], QStringLiteral("Connect To Server"));
    // "Err:" is four characters long, so the size check demands that some reason follows it.
    QVERIFY2(
        lines[1].startsWith(QStringLiteral("Err:")) && lines[1].size() > 4 && lines[1].contains(reason), qPrintable(lines[1]));
    QVERIFY(!run.Out.contains(password) && !run.Err.contains(password));
    // A job that could not log in must not have made its local folder either.
    QVERIFY(!QFileInfo::exists(Work->filePath(QStringLiteral("failing"))));
}

void TarnwellSyncCliTest::dryRunNamesWhatWouldBeFetchedAndFetchesNothing_data()
{
    QTest::addColumn<int>("localSize"); // -1: no local copy
    QTest::addColumn<int>("localAge"); // seconds the local copy is older than the remote file
    QTest::addColumn<QString>("wouldTransfer");
    QTest::newRow("missing") << -1 << 0 << "would transfer /pub/file.txt (missing)";
    QTest::newRow("size differs") << 50 << 0 << "would transfer /pub/file.txt (size differs)";
    // The sizes are equal, at 100 bytes, and the local copy is three hours older, so the time
    // alone is the reason.
    QTest::newRow("newer") << 100 << 3 * 3600 << "would transfer /pub/file.txt (newer)";
    QTest::newRow("up to date") << 100 << 0 << "";
}

void TarnwellSyncCliTest::dryRunNamesWhatWouldBeFetchedAndFetchesNothing()
{
    QFETCH(int, localSize);
    QFETCH(int, localAge);
    QFETCH(QString, wouldTransfer);
    QVERIFY(StartServer());
    const QString remoteFile = ServerRoot->filePath(QStringLiteral("pub/file.txt"));
    WriteAll(remoteFile, QByteArray(100, 'r'));
    QVERIFY(QDir(ServerRoot->path()).mkpath(QStringLiteral("pub/sub")));

    const QString mirror = Work->filePath(QStringLiteral("mirror"));
    QVERIFY(QDir().mkpath(mirror));
    if (localSize >= 0) {
        const QString localFile = mirror + QStringLiteral("/file.txt");
        WriteAll(localFile, QByteArray(localSize, 'l'));
        // The time is set relative to the server's file and not to the clock, so the two differ by
        // exactly the row's number of seconds.
        SetModified(localFile, QFileInfo(remoteFile).lastModified().addSecs(-localAge));
    }
    // Notes path, contents and time of each entry. With the time included, a file rewritten with
    // the same bytes would show as well.
    const auto snapshot = [&mirror] {
        QStringList entries;
        QDirIterator it(mirror, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            entries.append(QStringLiteral("%1 %2 %3")
                               .arg(it.filePath(), QString::fromLatin1(ReadAll(it.filePath()).toHex()))
                               .arg(it.fileInfo().lastModified().toMSecsSinceEpoch()));
        }
        return entries;
    };
    // Taken before the job is added, so the check at the end covers the add as well as the dry
    // run.
    const QStringList before = snapshot();
    QCOMPARE(
        AddServerJob(QStringLiteral("/pub"), QStringLiteral("mirror"), Arguments({"--down", "--enable"})), QStringLiteral("0"));

    const ProgramResult dry = Sync({QStringLiteral("run"), QStringLiteral("--dry-run")});
    QCOMPARE(dry.Status, 0);
    const QStringList lines = dry.Out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(
        lines.filter(QStringLiteral("would transfer")), wouldTransfer.isEmpty() ? QStringList() : QStringList {wouldTransfer});
    const int count = wouldTransfer.isEmpty() ? 0 : 1;
    // The closing line must be there for a count of 0 too, with the file up to date.
    QVERIFY2(lines.contains(QStringLiteral("[0] %1 file(s) would be transferred").arg(count)), qPrintable(dry.Out));
    QCOMPARE(snapshot(), before);
    // The local folder cannot show a file that was fetched and thrown away, but the server can: no
    // RETR may have reached it.
    const QStringList fetched = Server->ReceivedCommands().filter(QRegularExpression(QStringLiteral("^\\d+ RETR ")));
    QVERIFY2(fetched.isEmpty(), qPrintable(fetched.join(u'\n')));
}

void TarnwellSyncCliTest::dryRunOfAnUploadSendsNothing()
{
    QVERIFY(StartServer());
    WriteAll(Work->filePath(QStringLiteral("site/index.html")), QByteArrayLiteral("<p>x</p>\n"));
    WriteAll(Work->filePath(QStringLiteral("site/css/a.css")), QByteArrayLiteral("p{}\n"));
    QCOMPARE(AddServerJob(QStringLiteral("/site"), QStringLiteral("site"), Arguments({"--up", "--enable"})), QStringLiteral("0"));

    const ProgramResult dry = Sync({QStringLiteral("run"), QStringLiteral("--dry-run")});
    QCOMPARE(dry.Status, 0);
    QStringList would = dry.Out.split(u'\n', Qt::SkipEmptyParts).filter(QStringLiteral("would transfer"));
    would.sort();
    const QString site = Work->filePath(QStringLiteral("site"));
    // An upload names the local files it would send, where a download names the remote ones. Both
    // are missing on the server, as its folder is still empty.
    QCOMPARE(would,
        QStringList({QStringLiteral("would transfer %1/css/a.css (missing)").arg(site),
            QStringLiteral("would transfer %1/index.html (missing)").arg(site)}));
    QVERIFY2(dry.Out.contains(QStringLiteral("[0] 2 file(s) would be transferred")), qPrintable(dry.Out));
    // Not even the remote folder /site may have been made; the search for STOR and MKD below shows
    // that it was not tried either.
    QVERIFY(QDir(ServerRoot->path()).isEmpty());
    const QStringList writes = Server->ReceivedCommands().filter(QRegularExpression(QStringLiteral("^\\d+ (STOR|MKD) ")));
    QVERIFY2(writes.isEmpty(), qPrintable(writes.join(u'\n')));
}

void TarnwellSyncCliTest::addStoresFiltersAndTheDryRunNamesWhatTheyLeaveOut()
{
    QVERIFY(StartServer());
    WriteAll(ServerRoot->filePath(QStringLiteral("pub/a.tmp")), "a");
    WriteAll(ServerRoot->filePath(QStringLiteral("pub/keep.tmp")), "k");
    WriteAll(ServerRoot->filePath(QStringLiteral("pub/x;y")), "s");
    WriteAll(ServerRoot->filePath(QStringLiteral("pub/build/deep/b.o")), "b");
    WriteAll(ServerRoot->filePath(QStringLiteral("pub/doc.txt")), "d");
    // Exclude is given three times, in both ways of writing an option, and the last pattern
    // contains the semicolon that separates patterns in the file. The include is there to bring
    // back one file that *.tmp leaves out.
    QCOMPARE(AddServerJob(QStringLiteral("/pub"), QStringLiteral("mirror"),
                 Arguments({"--down", "--enable", "--exclude", "*.tmp", "--exclude=/build", "--exclude", "x;y", "--include",
                     "keep.tmp", "--speed-limit", "08:00,512 18:00,off"})),
        QStringLiteral("0"));
    // One value each, the separator inside a pattern quoted; the older program keeps what it does not know.
    const QByteArray file = ReadAll(JobFilePath());
    // Either kind of line end is accepted, since the file is a new one and its line ends are not
    // what is tested here.
    QVERIFY2(file.contains("Exclude=*.tmp; /build; x\\;y\r\n") || file.contains("Exclude=*.tmp; /build; x\\;y\n"), file.constData());
    QVERIFY2(file.contains("Include=keep.tmp"), file.constData());
    QVERIFY2(file.contains("SpeedLimit=08:00,512 18:00,off"), file.constData());

    const ProgramResult dry = Sync({QStringLiteral("run"), QStringLiteral("--dry-run")});
    QCOMPARE(dry.Status, 0);
    QStringList excluded = dry.Out.split(u'\n', Qt::SkipEmptyParts).filter(QRegularExpression(QStringLiteral("^excluded ")));
    excluded.sort();
    // Each line names the path and the pattern that left it out, the pattern in the quoted form in
    // which it is stored. The folder is named once, and nothing below it is.
    QCOMPARE(excluded,
        QStringList({QStringLiteral("excluded /pub/a.tmp (*.tmp)"), QStringLiteral("excluded /pub/build (/build)"),
            QStringLiteral("excluded /pub/x;y (x\\;y)")}));
    // The two are doc.txt, which no pattern meets, and keep.tmp, which the include brings back.
    QVERIFY2(dry.Out.contains(QStringLiteral("[0] 2 file(s) would be transferred")), qPrintable(dry.Out));
    // The folder left out was never listed.
    const QStringList naming = Server->ReceivedCommands().filter(QStringLiteral("/pub/build"));
    QVERIFY2(naming.isEmpty(), qPrintable(naming.join(u'\n')));
}

void TarnwellSyncCliTest::addRefusesAMalformedPatternOrLimitNamingIt_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("named");
    // The first pattern is a valid one, so the message has to name the one that is malformed and
    // not merely the option.
    QTest::newRow("open class") << Arguments({"--exclude", "*.o", "--exclude", "[abc"}) << "“[abc”";
    QTest::newRow("bang in exclude") << Arguments({"--exclude", "!x"}) << "“!x”";
    // The C++ text is an "a" and one backslash, which has nothing left to quote.
    QTest::newRow("include") << Arguments({"--include", "a\\"}) << "“a\\”";
    QTest::newRow("speed limit") << Arguments({"--speed-limit", "fast"}) << "“fast”";
}

void TarnwellSyncCliTest::addRefusesAMalformedPatternOrLimitNamingIt()
{
    QFETCH(QStringList, options);
    QFETCH(QString, named);
    const QByteArray original = FileBytes(WindowsDocument(BackupJob(), SiteJob()), Encoding::Gbk);
    WriteAll(JobFilePath(), original);
    const QStringList add = Arguments({"add", "--host", "h", "--user", "u", "--remote", "/pub", "--local", "/srv/in", "--down",
                                "--interval", "1h"})
        + options;
    const ProgramResult refused = Sync(add, QStringLiteral("pw"));
    QCOMPARE(refused.Status, 64);
    // The text is looked for with its quotation marks, so that a message which merely mentions the
    // option is not enough.
    QVERIFY2(refused.Err.contains(named), qPrintable(refused.Err));
    QCOMPARE(ReadAll(JobFilePath()), original);
}

void TarnwellSyncCliTest::runWhoseFilesFailedExitsWith1AndSaysWhich()
{
    FtpTestServer::Options options;
    // More refusals than a run makes attempts, so no retry can succeed and the file stays failed.
    options.FailedRetrs = 100;
    QVERIFY(StartServer(options));
    WriteAll(ServerRoot->filePath(QStringLiteral("pub/a.txt")), QByteArrayLiteral("a"));
    QCOMPARE(AddServerJob(QStringLiteral("/pub"), QStringLiteral("in"), Arguments({"--down", "--enable"})), QStringLiteral("0"));

    const ProgramResult run = Sync({QStringLiteral("run")});
    QCOMPARE(run.Status, 1);
    const QString result = SlotLines(run.Out, 0).last();
    // The result counts the failures apart from the files done and names each by its remote path.
    // The server's own reply, with its code 550, has to follow as the reason.
    QVERIFY2(result.startsWith(QStringLiteral("本次同步了(0)个文件,失败(1)个:/pub/a.txt")), qPrintable(run.Out));
    QVERIFY2(result.contains(QStringLiteral("550")), qPrintable(result));
}

void TarnwellSyncCliTest::historyListsEachRunNewestFirstWithItsFailedFiles()
{
    FtpTestServer::Options options;
    // Each of the first run's three attempts fails; the second run fetches the file.
    options.FailedRetrs = 3;
    QVERIFY(StartServer(options));
    WriteAll(ServerRoot->filePath(QStringLiteral("pub/a.txt")), QByteArrayLiteral("a"));
    QCOMPARE(AddServerJob(QStringLiteral("/pub"), QStringLiteral("in"), Arguments({"--down", "--enable"})), QStringLiteral("0"));
    // The dry run sends no RETR, so it uses up none of the server's three failures, and the run
    // after it still fails.
    QCOMPARE(Sync({QStringLiteral("run"), QStringLiteral("--dry-run")}).Status, 0);
    QCOMPARE(Sync({QStringLiteral("run")}).Status, 1);
    QCOMPARE(Sync({QStringLiteral("run")}).Status, 0);

    const ProgramResult history = Sync({QStringLiteral("history"), QStringLiteral("0")});
    QCOMPARE(history.Status, 0);
    const QStringList lines = history.Out.trimmed().split(u'\n');
    // A dry run moved nothing and is no run.
    QCOMPARE(lines.size(), 3);
    // The newest run comes first: the one that succeeded. Fields are counted from 0, so these are
    // the fourth to the sixth.
    QCOMPARE(lines[0].section(u'\t', 3, 5), QStringLiteral("synced\t1\t1"));
    QCOMPARE(lines[1].section(u'\t', 4, 4), QStringLiteral("0"));
    QVERIFY2(lines[1].section(u'\t', 6).startsWith(QStringLiteral("本次同步了(0)个文件,失败(1)个")), qPrintable(history.Out));
    // The line below a run names a file that failed in it, with the path in field 1 and the reason
    // from field 2 on.
    QCOMPARE(lines[2].section(u'\t', 1, 1), QStringLiteral("/pub/a.txt"));
    QVERIFY2(lines[2].section(u'\t', 2).contains(QStringLiteral("550")), qPrintable(history.Out));
    // Without a slot the history covers all jobs; with one job in the file, the output must be the
    // same.
    QCOMPARE(Sync({QStringLiteral("history")}).Out, history.Out);
}

void TarnwellSyncCliTest::addsAtTheSameTimeKeepEveryJob()
{
    constexpr int Adders = 8;
    std::vector<std::unique_ptr<QProcess>> adders;
    for (int index = 0; index < Adders; ++index) {
        // All eight are started before the first is waited for, so they read and write the same
        // job file side by side. The remote folders differ, as adds of the same identity would
        // replace one another. --remote stands last so that its value can follow.
        adders.push_back(StartSync(Arguments({"add", "--host", "h", "--user", "u", "--local", "/srv/in", "--down",
                                       "--interval", "1h", "--remote"})
                + QStringList {QStringLiteral("/pub/%1").arg(index)},
            QStringLiteral("pw")));
    }
    for (const auto& adder : adders) {
        QVERIFY(adder->waitForFinished(ProgramWaitMs));
        QCOMPARE(adder->exitCode(), 0);
    }
    const ProgramResult listed = Sync({QStringLiteral("list")});
    // Had one process written the table it read before another's save, that other job would be
    // lost and the count would fall short of eight.
    QCOMPARE(listed.Out.trimmed().split(u'\n').size(), Adders);
    for (int index = 0; index < Adders; ++index)
        QVERIFY2(listed.Out.contains(QStringLiteral("\t/pub/%1\t").arg(index)), qPrintable(listed.Out));
}

void TarnwellSyncCliTest::jobRunningInAnotherProcessIsLeftAlone()
{
    FtpTestServer::Options options;
    // The server receives the listing commands but does not answer them, so the first run stays in
    // its scan, and keeps its lock, for as long as the test needs.
    options.SilentCommands = {QStringLiteral("LIST"), QStringLiteral("MLSD")};
    QVERIFY(StartServer(options));
    QCOMPARE(AddServerJob(QStringLiteral("/"), QStringLiteral("in"), Arguments({"--down", "--enable"})), QStringLiteral("0"));

    const std::unique_ptr<QProcess> first = StartSync({QStringLiteral("run"), QStringLiteral("0")});
    QByteArray firstOutput;
    // The output is gathered across the tries because it can arrive in pieces. Waiting for this
    // text makes sure that the first run is well under way before the second begins.
    QTRY_VERIFY_WITH_TIMEOUT((firstOutput += first->readAllStandardOutput()).contains("Scanning.Directory"), 15'000);

    const ProgramResult second = Sync({QStringLiteral("run"), QStringLiteral("0")});
    QCOMPARE(second.Status, 1);
    QVERIFY2(second.Err.contains(QStringLiteral("another Tarnwell process")), qPrintable(second.Err));
    // The refusal has to come before any connection is made, so the second process must not print
    // even its first status line.
    QVERIFY2(!second.Out.contains(QStringLiteral("Connect To Server")), qPrintable(second.Out));
    // Killed outright, the process gets no chance to release anything itself; the system has to
    // drop the lock with it.
    first->kill();
    first->waitForFinished();

    // Once the first process is gone, so is its lock.
    const ProgramResult third = Sync({QStringLiteral("run"), QStringLiteral("0")});
    // Only the start of the run is checked: the server still answers no listing, so this run
    // cannot be expected to succeed.
    QVERIFY2(third.Out.contains(QStringLiteral("[0] Connect To Server")), qPrintable(third.Out + third.Err));
}

void TarnwellSyncCliTest::helpDescribesTheProgramAndEachCommand_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("program") << Arguments({"--help"}) << "--job-file";
    QTest::newRow("add") << Arguments({"add", "--help"}) << "--interval";
    QTest::newRow("ls") << Arguments({"ls", "--help"}) << "--active";
    QTest::newRow("run") << Arguments({"run", "--help"}) << "--dry-run";
    QTest::newRow("enable") << Arguments({"enable", "--help"}) << "SLOT";
}

void TarnwellSyncCliTest::helpDescribesTheProgramAndEachCommand()
{
    QFETCH(QStringList, command);
    QFETCH(QString, mentions);
    const ProgramResult help = Sync(command);
    QCOMPARE(help.Status, 0);
    QVERIFY2(help.Out.contains(mentions), qPrintable(help.Out));
    // Asking for help must not create a job file, even though the option names one.
    QVERIFY(!QFileInfo::exists(JobFilePath()));
}

void TarnwellSyncCliTest::interruptAtThePasswordPromptRestoresTheEcho()
{
    QProcess driver;
    // The empty braces give a null password, so the variable is unset and add has to ask for one.
    QProcessEnvironment environment = ProgramEnvironment({});
    driver.setProcessEnvironment(environment);
    // A script drives the program here, because the children of the other tests get a closed input
    // and so cannot be asked for a password.
    driver.start(FtpTestServer::Interpreter(),
        QStringList {QStringLiteral(TARNWELL_CLI_TEST_DIR "/interrupt_at_password_prompt.py"), QStringLiteral(TARNWELL_SYNC_PROGRAM),
            QStringLiteral("--job-file"), JobFilePath()}
            + Arguments({"add", "--host", "h", "--user", "u", "--remote", "/pub", "--local", "/srv/in", "--down", "--interval", "1h"}));
    QVERIFY(driver.waitForFinished(ProgramWaitMs));
    // The script's own output becomes the failure message, since its exit code alone would not say
    // what went wrong.
    QVERIFY2(driver.exitCode() == 0, driver.readAll().constData());
    // An add that is interrupted at the prompt must not have stored the job.
    QVERIFY(!QFileInfo::exists(JobFilePath()));
}

void TarnwellSyncCliTest::daemonRunsUntilTerminatedAndStopsCleanly()
{
    QVERIFY(StartServer());
    QCOMPARE(AddServerJob(QStringLiteral("/"), QStringLiteral("in"), Arguments({"--down", "--enable"})), QStringLiteral("0"));
    const QByteArray saved = ReadAll(JobFilePath());
    const std::unique_ptr<QProcess> daemon = StartSync({QStringLiteral("daemon")});
    QVERIFY(daemon->waitForStarted());
    // Still running a moment later: it waits for the job's time, it does not end.
    QVERIFY(!daemon->waitForFinished(500));
    // Sends SIGTERM, as a service manager does. NormalExit then means that the program ended by
    // itself after the signal; one that did not handle it would be reported as crashed.
    daemon->terminate();
    QVERIFY(daemon->waitForFinished(ProgramWaitMs));
    QCOMPARE(daemon->exitStatus(), QProcess::NormalExit);
    QCOMPARE(daemon->exitCode(), 0);
    // Running as a daemon must leave the job file as add wrote it.
    QCOMPARE(ReadAll(JobFilePath()), saved);
}

void TarnwellSyncCliTest::controlCharacterInAnArgumentIsRefusedNamingIt_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("text");
    const QList<std::pair<const char*, QString>> texts {
        {"line break", QStringLiteral("\nPass=x")},
        {"TAB", QStringLiteral("\t21")},
        {"ESC", QStringLiteral("\x1b[2J")},
        {"OSC title", QStringLiteral("\x1b]0;owned\x07")},
        {"C1 CSI", QStringLiteral("\u009b2J")},
        {"DEL", QStringLiteral("\x7f")},
    };
    for (const char* option : {"--host", "--user", "--remote", "--local"}) {
        // Four options with six texts each make 24 rows, named like "--host, TAB".
        for (const auto& [name, text] : texts)
            QTest::addRow("%s, %s", option, name) << QString::fromLatin1(option) << text;
    }
}

void TarnwellSyncCliTest::controlCharacterInAnArgumentIsRefusedNamingIt()
{
    QFETCH(QString, option);
    QFETCH(QString, text);
    QStringList add = Arguments({"add", "--host", "h", "--user", "u", "--remote", "/pub", "--local", "/srv/in", "--down",
        "--interval", "1h"});
    // Appends the text to the value that follows the option, so the value begins as a valid one
    // and the control character alone is at fault.
    add[add.indexOf(option) + 1] += text;
    const ProgramResult refused = Sync(add, QStringLiteral("pw"));
    QCOMPARE(refused.Status, 64);
    // The message must begin with the option concerned, as the character itself could not be
    // shown.
    QVERIFY2(refused.Err.contains(option + QStringLiteral(" must not hold control characters")), qPrintable(refused.Err));
    QVERIFY(!QFileInfo::exists(JobFilePath()));
}

void TarnwellSyncCliTest::argumentThatIsNoUtf8IsRefused_data()
{
    // The shell puts the byte 0xFF into "$bad"; QProcess could only pass text.
    QTest::addColumn<QString>("command");
    // Raw string literals, so the quotes that keep the shell from splitting $bad can stand as they
    // are.
    QTest::newRow("a value of add") << R"(add --host "h$bad" --user u --remote /pub --local /srv/in --down --interval 1h)";
    QTest::newRow("a path of add") << R"(add --host h --user u --remote /pub --local "/srv/$bad" --down --interval 1h)";
    QTest::newRow("the folder of ls") << R"(ls 127.0.0.1 "/pub/$bad")";
}

void TarnwellSyncCliTest::argumentThatIsNoUtf8IsRefused()
{
    QFETCH(QString, command);
    // printf turns \377, octal for 255, into the byte 0xFF. After -c and the script, the shell
    // takes the next arguments as $0 and $1, here the program and the job file. exec puts the
    // program in the shell's place, so the status is the program's own.
    const QString script = QStringLiteral(R"(bad=$(printf 'x\377y'); exec "$0" --job-file "$1" )") + command;
    const ProgramResult refused = Run(QStringLiteral("/bin/sh"),
        QStringList {QStringLiteral("-c"), script, QStringLiteral(TARNWELL_SYNC_PROGRAM), JobFilePath()}, QStringLiteral("pw"));
    QCOMPARE(refused.Status, 64);
    QVERIFY2(refused.Err.contains(QStringLiteral("is not valid UTF-8")), qPrintable(refused.Err));
    QVERIFY(!QFileInfo::exists(JobFilePath()));
}

void TarnwellSyncCliTest::addStoresTheTlsChoice_data()
{
    const QString fingerprint = QStringLiteral(
        "58:54:2A:67:C0:5B:6B:30:50:67:87:AF:CF:3C:19:88:06:CF:3D:B0:42:57:0A:3C:E9:BB:86:2C:E9:79:2F:0A");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("tls");
    QTest::addColumn<QString>("pinned"); // "<missing>": no key
    // A job without TLS must not gain the keys at all; an empty value would not match the
    // placeholder.
    QTest::newRow("none: no keys, as older files") << QStringList() << "21" << "<missing>" << "<missing>";
    QTest::newRow("explicit") << Arguments({"--tls", "explicit"}) << "21" << "explicit" << "<missing>";
    // No port is given, so 990 is what the program chooses for implicit TLS. The next row shows
    // that a port given by hand is kept.
    QTest::newRow("implicit on port 990") << Arguments({"--tls", "implicit"}) << "990" << "implicit" << "<missing>";
    QTest::newRow("implicit on another port") << Arguments({"--tls", "implicit", "--port", "2990"}) << "2990" << "implicit"
                                              << "<missing>";
    // Typed in lower case and without colons, the fingerprint must be stored in the one form with
    // capitals and colons, so that later comparisons need not allow for spelling.
    QTest::newRow("a pinned fingerprint typed without colons")
        << (Arguments({"--tls", "explicit", "--tls-fingerprint"}) << QString(fingerprint).remove(u':').toLower()) << "21"
        << "explicit" << fingerprint;
}

void TarnwellSyncCliTest::addStoresTheTlsChoice()
{
    QFETCH(QStringList, options);
    QFETCH(QString, port);
    QFETCH(QString, tls);
    QFETCH(QString, pinned);
    const ProgramResult added = Sync(
        Arguments({"add", "--host", "h", "--user", "u", "--remote", "/pub", "--local", "/srv/in", "--down", "--interval", "1h"})
            + options,
        QStringLiteral("pw"));
    QCOMPARE(added.Status, 0);
    ProfileFile file;
    // Read through ProfileFile and not through list, whose columns do not include the TLS keys.
    QVERIFY(file.Load(JobFilePath(), "GBK"));
    const QString missing = QStringLiteral("<missing>");
    QCOMPARE(file.GetString(QStringLiteral("Job00"), QStringLiteral("Port"), missing), port);
    QCOMPARE(file.GetString(QStringLiteral("Job00"), QStringLiteral("TLS"), missing), tls);
    QCOMPARE(file.GetString(QStringLiteral("Job00"), QStringLiteral("TLSFingerprint"), missing), pinned);
}

void TarnwellSyncCliTest::tlsJobsRunOnlyOverTls_data()
{
    // serverTls is what the server can do and jobTls what the job asks for; requireTls puts the
    // setting into the program's configuration. The result column holds how the last line must
    // begin.
    QTest::addColumn<bool>("serverTls");
    QTest::addColumn<QString>("jobTls"); // empty: a plain job
    QTest::addColumn<bool>("requireTls");
    QTest::addColumn<QString>("result");
    QTest::newRow("explicit TLS job") << true << "explicit" << false << "本次同步了(1)个文件";
    // The setting is on here as well, which shows that it does not hinder a job that is encrypted
    // already.
    QTest::newRow("implicit TLS job") << true << "implicit" << true << "本次同步了(1)个文件";
    QTest::newRow("TLS job, server without TLS") << false << "explicit" << false << "Err:服务器不接受 TLS 加密";
    QTest::newRow("plain job, TLS required") << false << "" << true << "Err:设置要求加密连接";
}

// A TLS job's password and files never cross in clear text, whatever the server offers.
void TarnwellSyncCliTest::tlsJobsRunOnlyOverTls()
{
    QFETCH(bool, serverTls);
    QFETCH(QString, jobTls);
    QFETCH(bool, requireTls);
    QFETCH(QString, result);
    FtpTestServer::Options options;
    if (serverTls) {
        FtpTestServer::Tls tls;
        tls.CertificateFile = Certificates.File(TestCertificates::Kind::Trusted);
        // With implicit TLS the encryption begins before the first command, so server and job have
        // to agree on it beforehand.
        tls.Implicit = jobTls == QLatin1String("implicit");
        options.TlsSettings = tls;
    }
    QVERIFY(StartServer(options));
    WriteAll(ServerRoot->filePath(QStringLiteral("pub/a.txt")), QByteArrayLiteral("over tls"));
    // Below the XDG_CONFIG_HOME that ProgramEnvironment gives to the children.
    const QString settingsPath = Private.filePath(QStringLiteral("config/Bellwick Inc/tarnwell.ini"));
    QVERIFY(QDir().mkpath(QFileInfo(settingsPath).path()));
    // Private outlives the test, so the settings file must go however the test ends; left behind,
    // it would make the plain jobs of later tests fail.
    const auto removeSettings = qScopeGuard([&settingsPath] { QFile::remove(settingsPath); });
    if (requireTls)
        WriteAll(settingsPath, "[Settings]\nRequireTLS=1\n");
    QStringList jobOptions = Arguments({"--down", "--enable"});
    if (!jobTls.isEmpty())
        jobOptions << QStringLiteral("--tls") << jobTls;
    QCOMPARE(AddServerJob(QStringLiteral("/pub"), QStringLiteral("in"), jobOptions), QStringLiteral("0"));

    const ProgramResult run = Sync({QStringLiteral("run")});
    const QStringList lines = SlotLines(run.Out, 0);
    QVERIFY2(!lines.isEmpty() && lines.last().startsWith(result), qPrintable(run.Out + run.Err));
    // The expected text decides the other expectations too: the success text begins with these
    // characters, the two refusals with "Err:".
    const bool synced = result.startsWith(QStringLiteral("本次"));
    QCOMPARE(run.Status, synced ? 0 : 1);
    // The file that a refused job did not fetch is expected to read as empty, so one comparison
    // serves both cases.
    QCOMPARE(TestFiles::Read(Work->filePath(QStringLiteral("in/a.txt"))), synced ? QByteArray("over tls") : QByteArray());
    const QStringList commands = Server->ReceivedCommands();
    // The user name and password must have been sent exactly when the job synced. A refusal that
    // came after the login would fail here.
    QCOMPARE(commands.filter(QRegularExpression(QStringLiteral("^\\d+ (USER|PASS) "))).isEmpty(), !synced);
    // The job asks for TLS with its first command, and when that is declined it must send nothing
    // more.
    if (!jobTls.isEmpty() && !synced)
        QCOMPARE(commands, QStringList {QStringLiteral("1 AUTH TLS")});
    // With TLS required, a plain job is stopped before it sends any command at all.
    if (requireTls && !synced)
        QVERIFY(commands.isEmpty());
}

void TarnwellSyncCliTest::lsOverTlsTrustsTheStoreOrThePinnedCertificate_data()
{
    // The kind of certificate travels as an int, because the enum is not declared as a metatype in
    // these tests.
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("pinned");
    QTest::addColumn<int>("status");
    QTest::newRow("issued by the trusted CA") << int(TestCertificates::Kind::Trusted) << false << 0;
    QTest::newRow("self-signed") << int(TestCertificates::Kind::SelfSigned) << false << 1;
    // The same certificate as in the row above, which is refused: pinning it takes the place of a
    // CA that vouches for it.
    QTest::newRow("self-signed and pinned") << int(TestCertificates::Kind::SelfSigned) << true << 0;
    QTest::newRow("trusted but another is pinned") << int(TestCertificates::Kind::Expired) << true << 1;
}

void TarnwellSyncCliTest::lsOverTlsTrustsTheStoreOrThePinnedCertificate()
{
    QFETCH(int, kind);
    QFETCH(bool, pinned);
    QFETCH(int, status);
    const auto certificate = TestCertificates::Kind(kind);
    FtpTestServer::Options options;
    FtpTestServer::Tls tls;
    tls.CertificateFile = Certificates.File(certificate);
    options.TlsSettings = tls;
    QVERIFY(StartServer(options));
    WriteAll(ServerRoot->filePath(QStringLiteral("a.txt")), QByteArray(1024, 'a'));
    QStringList arguments {QStringLiteral("ls"), QStringLiteral("--port"), QString::number(Server->Port()),
        QStringLiteral("--user"), Server->User(), QStringLiteral("--tls"), QStringLiteral("explicit")};
    if (pinned) {
        // For the Expired certificate the pin is that of the Trusted one, so what the server shows
        // and what is pinned differ. In the other pinned row they are the same.
        const auto pin = certificate == TestCertificates::Kind::Expired ? TestCertificates::Kind::Trusted : certificate;
        arguments << QStringLiteral("--tls-fingerprint") << Certificates.Fingerprint(pin);
    }
    const ProgramResult listed = Sync(arguments << Server->Host(), Server->Password());
    QCOMPARE(listed.Status, status);
    if (status == 0) {
        QCOMPARE(listed.Out, QStringLiteral("file\t1024\ta.txt\n"));
    } else {
        // The refusal must show the fingerprint of the certificate that the server presented,
        // which the user needs for comparing or pinning it.
        QVERIFY2(listed.Err.contains(Certificates.Fingerprint(certificate)), qPrintable(listed.Err));
        // The certificate is judged before the login, so no password may have been sent to a
        // server that was refused.
        QVERIFY(Server->ReceivedCommands().filter(QStringLiteral("PASS")).isEmpty());
    }
}

// Runs the tests with a QCoreApplication, so they need no display.
QTEST_GUILESS_MAIN(TarnwellSyncCliTest)
#include "tst_TarnwellSyncCli.moc"
