// The update download against the local update server: only a whole, newer
// file signed with the publisher's key is started, and nothing is left behind.

#include "ProbeLog.h"
#include "ReadOnlyFolder.h"
#include "ReleaseFiles.h"
#include "UpdateTestServer.h"
#include "support/TestFiles.h"
#include "update/PackVersion.h"
#include "update/UpdateDownload.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

#include <sys/stat.h>
#include <unistd.h>

using Result = DownloadOutcome::Result;
// Lets Qt Test store the enum in a data column and hand it back through QFETCH.
Q_DECLARE_METATYPE(DownloadOutcome::Result)

class UpdateDownloadTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void onlyAWholeNewerRightlySignedFileIsStarted_data();
    void onlyAWholeNewerRightlySignedFileIsStarted();
    void withoutAPublicKeyNothingStarts();
    void oversizedAnswersEndBeforeTheyFillTheDisk_data();
    void oversizedAnswersEndBeforeTheyFillTheDisk();
    void theDownloadGoesIntoAPrivateFolderAndIsStartedWithTheHandOver();
    void plantedTemporaryFilesChangeNothing();
    void theServicePutsTheVerifiedFileInPlaceOfItsProgram();
    void theServiceKeepsItsProgramWhenTheFolderCannotBeWritten();

private:
    UpdateConfig Config() const;
    QString Address(const QString& name) const;
    QStringList LeftInTemp() const;

    // One server runs for all cases, so its counts carry over from one case to the next.
    UpdateTestServer Server;
    QTemporaryDir Work;
    // The folder TMPDIR points to. Each case has to leave it empty, because the next one takes
    // anything found there for its own leftovers.
    QString Temp;
    // Written by the probe program when it is started. As long as this file does not exist,
    // nothing was launched.
    QString Log;
    QString OwnPath;
    QByteArray PublicKey;
    // The served file byte for byte, with its signature, for comparison with what was started or
    // installed.
    QByteArray NewerSigned;
};

namespace {

// The version passed to Run as the running one. It must match the one written to OwnPath and to
// same-signed, or the "not newer" rows lose their meaning.
const quint32 OwnVersion = PackVersion(1, 2, 0, 0);
// Far less than the 256 MiB the server would send, far more than the socket buffers between.
constexpr qint64 MaxBytesSentAhead = 64 * 1024 * 1024;

// Returns the permission bits, including the set-id and sticky bits, or 0 when the file cannot be
// examined. The expected modes are nonzero, so a missing file fails the comparison.
mode_t Mode(const QString& path)
{
    struct stat state {};
    return ::stat(QFile::encodeName(path).constData(), &state) == 0 ? state.st_mode & 07777 : 0;
}

} // namespace

void UpdateDownloadTest::initTestCase()
{
    QVERIFY(Work.isValid());
    QVERIFY2(Server.Start(), qPrintable(Server.ErrorText()));
    // The downloads' temporary folder, so what they leave behind can be seen.
    Temp = Work.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(Temp));
    // Qt takes its temporary folder from TMPDIR on Unix, so this has to be set before the first
    // download.
    qputenv("TMPDIR", QFile::encodeName(Temp));
    Log = Work.filePath(QStringLiteral("probe.log"));
    // A started program inherits this environment, which is how the probe learns where to write
    // its log.
    qputenv("TARNWELL_PROBE_LOG", QFile::encodeName(Log));
    OwnPath = Work.filePath(QStringLiteral("opt/tarnwell"));
    QVERIFY(ReleaseFiles::WriteProgram(OwnPath, ReleaseFiles::ProbeWithVersion(1, 2, 0, 0)));

    const QString key = Work.filePath(QStringLiteral("publisher.pem"));
    const QString otherKey = Work.filePath(QStringLiteral("other.pem"));
    // MakeKey writes the key file used for signing and returns the public half. The second key is
    // just as valid but is not the one the configuration trusts.
    PublicKey = ReleaseFiles::MakeKey(key);
    QCOMPARE(PublicKey.size(), 32);
    QCOMPARE(ReleaseFiles::MakeKey(otherKey).size(), 32);

    const QString files = Server.FilesFolder();
    const QByteArray newer = ReleaseFiles::ProbeWithVersion(9, 1, 0, 0);
    QVERIFY(!newer.isEmpty());
    QVERIFY(ReleaseFiles::WriteProgram(files + QStringLiteral("/newer-signed"), newer, key));
    NewerSigned = TestFiles::Read(files + QStringLiteral("/newer-signed"));
    // Signing appends 64 bytes to the program. The cut and signature-only files below are built on
    // this layout.
    QCOMPARE(NewerSigned.size(), newer.size() + 64);
    QVERIFY(ReleaseFiles::WriteProgram(files + QStringLiteral("/newer-unsigned"), newer));
    QVERIFY(ReleaseFiles::WriteProgram(files + QStringLiteral("/newer-other-key"), newer, otherKey));
    QByteArray tampered = NewerSigned;
    // Flips one bit a third of the way in. The length and the appended signature stay the same, so
    // only checking the content against the signature can reveal it.
    tampered[tampered.size() / 3] = char(tampered.at(tampered.size() / 3) ^ 0x20);
    QVERIFY(TestFiles::Write(files + QStringLiteral("/newer-tampered"), tampered));
    // Takes off the 64 signature bytes and 36 bytes of the program. The server announces the
    // shortened length, so the transfer itself looks complete.
    QVERIFY(TestFiles::Write(files + QStringLiteral("/newer-cut"), NewerSigned.left(NewerSigned.size() - 100)));
    QVERIFY(TestFiles::Write(files + QStringLiteral("/signature-only"), NewerSigned.right(64)));
    QVERIFY(ReleaseFiles::WriteProgram(files + QStringLiteral("/same-signed"), ReleaseFiles::ProbeWithVersion(1, 2, 0, 0), key));
    QVERIFY(ReleaseFiles::WriteProgram(files + QStringLiteral("/older-signed"), ReleaseFiles::ProbeWithVersion(1, 1, 255, 0), key));
    // The signature is valid, but the pattern holds no version record, so its version reads as 0.
    QVERIFY(ReleaseFiles::WriteProgram(files + QStringLiteral("/versionless-signed"), TestFiles::Pattern(20000), key));
}

void UpdateDownloadTest::init()
{
    // Qt Test calls this before each test function and before each data row, so a log from an
    // earlier launch cannot be taken for a new one.
    QFile::remove(Log);
}

// Keeps the default size bound; cases that need another bound or no key change their own copy.
UpdateConfig UpdateDownloadTest::Config() const
{
    UpdateConfig config;
    config.Server = Server.Address();
    config.PublicKey = PublicKey;
    config.TimeoutMs = 10000;
    return config;
}

QString UpdateDownloadTest::Address(const QString& name) const
{
    // The name may carry a query such as "?mode=short", which tells the server how to misbehave.
    return Server.Base() + QStringLiteral("/files/") + name;
}

QStringList UpdateDownloadTest::LeftInTemp() const
{
    // Hidden and System are included because hidden files and dangling links would otherwise be
    // missing from the list, and the folder would look empty.
    return QDir(Temp).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

void UpdateDownloadTest::onlyAWholeNewerRightlySignedFileIsStarted_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<Result>("result");
    QTest::newRow("newer, signed right") << "newer-signed" << Result::Launched;
    QTest::newRow("newer, unsigned") << "newer-unsigned" << Result::NotVerified;
    QTest::newRow("newer, signed with another key") << "newer-other-key" << Result::NotVerified;
    QTest::newRow("newer, changed after signing") << "newer-tampered" << Result::NotVerified;
    QTest::newRow("newer, cut short and served whole") << "newer-cut" << Result::NotVerified;
    // The announced length is not reached, so the transfer fails before the content is looked at.
    QTest::newRow("cut short in transfer") << "newer-signed?mode=short" << Result::ReadFailed;
    // Without an announced length there is nothing to compare the received bytes with. The
    // download is refused even though the file behind it is the good one.
    QTest::newRow("no content length") << "newer-signed?mode=nolength" << Result::Incomplete;
    QTest::newRow("the running version") << "same-signed" << Result::NotNewer;
    QTest::newRow("an older version") << "older-signed" << Result::NotNewer;
    QTest::newRow("no version record") << "versionless-signed" << Result::NotNewer;
    // These bytes have neither a version record nor a matching signature. The result NotNewer
    // shows that the version decides before the signature is judged.
    QTest::newRow("a signature alone") << "signature-only" << Result::NotNewer;
    QTest::newRow("no such file") << "missing" << Result::NotOpened;
}

void UpdateDownloadTest::onlyAWholeNewerRightlySignedFileIsStarted()
{
    QFETCH(QString, file);
    QFETCH(Result, result);
    // Starts below zero so that a first report of 0 bytes still counts as growth.
    qint64 lastReceived = -1;
    qint64 lastTotal = -1;
    bool growing = true;
    const auto progress = [&](qint64 received, qint64 total) {
        // Equal reports are allowed. Once a report goes backwards the flag stays false, so a later
        // larger one cannot hide it.
        growing = growing && received >= lastReceived;
        lastReceived = received;
        lastTotal = total;
    };
    UpdateDownload download(Config(), UpdateHandOver::LaunchNewProgram, OwnPath);
    const DownloadOutcome outcome = download.Run(Address(file), OwnVersion, progress, nullptr);
    QCOMPARE(outcome.Outcome, result);
    QVERIFY(growing);

    if (result != Result::Launched) {
        // Nothing started, and nothing of the download is left in the temporary folder.
        QCOMPARE(LeftInTemp(), QStringList());
        QVERIFY(!QFile::exists(Log));
        return;
    }
    QCOMPARE(outcome.FileVersion, PackVersion(9, 1, 0, 0));
    // The last report has to reach the full size, and the 64 signature bytes count as part of it.
    QCOMPARE(lastReceived, NewerSigned.size());
    QCOMPARE(lastTotal, NewerSigned.size());
    // The probe is a process of its own and may write its log after Run has returned, so the test
    // waits for the entry.
    const QJsonObject started = ProbeLog::WaitFor(Log, QStringLiteral("args"));
    // The new program receives the path of the old one after -u, and the process id of the old one
    // as old_pid.
    QCOMPARE(started.value(QStringLiteral("args")).toVariant().toStringList(), (QStringList{QStringLiteral("-u"), OwnPath}));
    QCOMPARE(started.value(QStringLiteral("old_pid")).toString(), QString::number(::getpid()));
    const QString program = started.value(QStringLiteral("program")).toString();
    QCOMPARE(TestFiles::Read(program), NewerSigned);
    // A launched program runs from the download folder, so a successful run leaves that folder in
    // place. The test removes it here, after reading the program, and creates Temp again for the
    // next row.
    QVERIFY(QDir(Temp).removeRecursively() && QDir().mkpath(Temp));
}

void UpdateDownloadTest::withoutAPublicKeyNothingStarts()
{
    UpdateConfig config = Config();
    // The requested file is correctly signed and newer, so the missing key is the only reason to
    // refuse it. No key means "verify nothing", never "accept everything".
    config.PublicKey.clear();
    UpdateDownload download(config, UpdateHandOver::LaunchNewProgram, OwnPath);
    const DownloadOutcome outcome = download.Run(Address(QStringLiteral("newer-signed")), OwnVersion, {}, nullptr);
    QCOMPARE(outcome.Outcome, Result::NotVerified);
    QVERIFY(!outcome.Reason.isEmpty());
    QCOMPARE(LeftInTemp(), QStringList());
    QVERIFY(!QFile::exists(Log));
}

void UpdateDownloadTest::oversizedAnswersEndBeforeTheyFillTheDisk_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<Result>("result");
    QTest::addColumn<bool>("endless");
    const qint64 defaultMax = UpdateConfig::DefaultMaxDownloadBytes;
    const qint64 noBound = std::numeric_limits<qint64>::max();
    QTest::newRow("40 GiB announced") << "/endless?length=42949672960" << defaultMax << Result::TooLarge << true;
    // No length is announced, so the size bound has nothing to judge in advance; the missing
    // length itself ends the download.
    QTest::newRow("nothing announced, bytes without end") << "/endless" << defaultMax << Result::Incomplete << true;
    // The announced length is 2 to the power of 60. The configured bound is lifted for this row,
    // so the check of the free disk space has to refuse it.
    QTest::newRow("more than any disk holds announced") << "/endless?length=1152921504606846976" << noBound << Result::NoSpace << true;
    // A plain file with an honest length is refused in the same way once the bound, 1000 bytes, is
    // below its size.
    QTest::newRow("a real file above a lowered bound") << "/files/newer-signed" << qint64(1000) << Result::TooLarge << false;
}

// The bound applies before a byte is written: nothing is left behind, and
// the server is left before it could send much.
void UpdateDownloadTest::oversizedAnswersEndBeforeTheyFillTheDisk()
{
    QFETCH(QString, path);
    QFETCH(qint64, maxBytes);
    QFETCH(Result, result);
    QFETCH(bool, endless);
    UpdateConfig config = Config();
    config.MaxDownloadBytes = maxBytes;
    // The server adds one entry for each endless answer that has ended, and earlier rows have left
    // theirs. The count is therefore taken before the download starts.
    const qsizetype endedBefore = Server.EndlessBytesSent().size();
    UpdateDownload download(config, UpdateHandOver::LaunchNewProgram, OwnPath);
    const DownloadOutcome outcome = download.Run(Server.Base() + path, OwnVersion, {}, nullptr);
    QCOMPARE(outcome.Outcome, result);
    QVERIFY(!outcome.Reason.isEmpty());
    QCOMPARE(LeftInTemp(), QStringList());
    QVERIFY(!QFile::exists(Log));
    if (!endless)
        return;
    // The server notices the closed connection some time after Run returns, and its byte count is
    // final only then.
    QTRY_COMPARE_WITH_TIMEOUT(Server.EndlessBytesSent().size(), endedBefore + 1, 120000);
    const qint64 sent = Server.EndlessBytesSent().last();
    QVERIFY2(sent < MaxBytesSentAhead, qPrintable(QString::number(sent)));
}

void UpdateDownloadTest::theDownloadGoesIntoAPrivateFolderAndIsStartedWithTheHandOver()
{
    UpdateDownload download(Config(), UpdateHandOver::LaunchNewProgram, OwnPath);
    QCOMPARE(download.Run(Address(QStringLiteral("newer-signed")), OwnVersion, {}, nullptr).Outcome, Result::Launched);
    const QString program = ProbeLog::WaitFor(Log, QStringLiteral("program")).value(QStringLiteral("program")).toString();
    const QFileInfo file(program);
    // The program must lie exactly one folder below Temp. The canonical form of Temp is used
    // because the path may lead through links.
    QCOMPARE(file.absolutePath(), QFileInfo(Temp).canonicalFilePath() + u'/' + file.dir().dirName());
    QVERIFY2(file.dir().dirName().startsWith(QStringLiteral("tarnwell-update-")), qPrintable(program));
    QVERIFY2(QRegularExpression(QStringLiteral("^UpFile[0-9]\\.EXE$")).match(file.fileName()).hasMatch(), qPrintable(program));
    struct stat folder {};
    // Uses lstat so that a link standing in for the folder would be examined itself, not the
    // folder it points to.
    QCOMPARE(::lstat(QFile::encodeName(file.absolutePath()).constData(), &folder), 0);
    // Only the owner may enter or list the folder, so other accounts cannot swap the file between
    // its verification and its start.
    QCOMPARE(folder.st_mode & 07777, mode_t(0700));
    QCOMPARE(folder.st_uid, ::geteuid());
    QVERIFY(QDir(Temp).removeRecursively() && QDir().mkpath(Temp));
}

void UpdateDownloadTest::plantedTemporaryFilesChangeNothing()
{
    // Another account's guesses at the download's name: files and links to a victim.
    const QString victim = Work.filePath(QStringLiteral("victim"));
    QVERIFY(TestFiles::Write(victim, "keep me"));
    // Ten files and ten links, one for each digit a download's name can carry, so whichever digit
    // is chosen has a planted counterpart.
    for (int n = 0; n < 10; ++n) {
        QVERIFY(TestFiles::Write(Temp + QStringLiteral("/UpFile%1.EXE").arg(n), "planted"));
        QVERIFY(QFile::link(victim, Temp + QStringLiteral("/UpFile_Setup_%1.EXE").arg(n)));
    }
    // Comparing with this list afterwards shows both that nothing was added and that nothing
    // planted was removed.
    const QStringList planted = LeftInTemp();
    UpdateDownload download(Config(), UpdateHandOver::LaunchNewProgram, OwnPath);
    // The unsigned file is downloaded in full and then refused. Its own folder is cleared away,
    // which makes the two lists comparable.
    QCOMPARE(download.Run(Address(QStringLiteral("newer-unsigned")), OwnVersion, {}, nullptr).Outcome, Result::NotVerified);
    QCOMPARE(LeftInTemp(), planted);
    for (int n = 0; n < 10; ++n)
        QCOMPARE(TestFiles::Read(Temp + QStringLiteral("/UpFile%1.EXE").arg(n)), QByteArray("planted"));
    // Writing through one of the planted links would have changed this file.
    QCOMPARE(TestFiles::Read(victim), QByteArray("keep me"));
    QVERIFY(!QFile::exists(Log));
    QVERIFY(QDir(Temp).removeRecursively() && QDir().mkpath(Temp));
}

void UpdateDownloadTest::theServicePutsTheVerifiedFileInPlaceOfItsProgram()
{
    const QString program = Work.filePath(QStringLiteral("service/tarnwell"));
    QVERIFY(ReleaseFiles::WriteProgram(program, ReleaseFiles::ProbeWithVersion(1, 2, 0, 0)));
    // Differs from the 0755 that WriteProgram sets, so the check below shows that the mode was
    // carried over from the old program and is not a default.
    QCOMPARE(::chmod(QFile::encodeName(program).constData(), 0710), 0);
    UpdateDownload download(Config(), UpdateHandOver::ReplaceOwnProgram, program);
    const DownloadOutcome outcome = download.Run(Address(QStringLiteral("newer-signed")), OwnVersion, {}, nullptr);
    // The file is replaced but not started; the outcome tells the caller that a restart is needed
    // to run the new version.
    QCOMPARE(outcome.Outcome, Result::RestartToUpdate);
    QCOMPARE(outcome.FileVersion, PackVersion(9, 1, 0, 0));
    QCOMPARE(TestFiles::Read(program), NewerSigned);
    QCOMPARE(Mode(program), mode_t(0710));
    // No staging file or backup copy may remain beside the program.
    QCOMPARE(QDir(QFileInfo(program).path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("tarnwell")});
    QCOMPARE(LeftInTemp(), QStringList());
    QVERIFY(!QFile::exists(Log));
}

void UpdateDownloadTest::theServiceKeepsItsProgramWhenTheFolderCannotBeWritten()
{
    const QString program = Work.filePath(QStringLiteral("service-locked/tarnwell"));
    const QByteArray old = ReleaseFiles::ProbeWithVersion(1, 2, 0, 0);
    QVERIFY(ReleaseFiles::WriteProgram(program, old));
    // A named object, so it lasts through the run and the checks after it. The program is written
    // before this line, since that needs a writable folder.
    const ReadOnlyFolder locked(QFileInfo(program).path());
    // An account such as root can write regardless of permission bits. The replacement would then
    // succeed and the case would test nothing.
    if (!locked.IsReadOnly())
        QSKIP("the folder cannot be made read-only for this account");
    UpdateDownload download(Config(), UpdateHandOver::ReplaceOwnProgram, program);
    const DownloadOutcome outcome = download.Run(Address(QStringLiteral("newer-signed")), OwnVersion, {}, nullptr);
    QCOMPARE(outcome.Outcome, Result::ReplaceFailed);
    QVERIFY(!outcome.Reason.isEmpty());
    // The download was verified, yet the failure to put it in place must leave the old bytes and
    // mode untouched, with nothing half-written beside them.
    QCOMPARE(TestFiles::Read(program), old);
    QCOMPARE(Mode(program), mode_t(0755));
    QCOMPARE(QDir(QFileInfo(program).path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("tarnwell")});
    QCOMPARE(LeftInTemp(), QStringList());
}

QTEST_GUILESS_MAIN(UpdateDownloadTest)
#include "tst_UpdateDownload.moc"
