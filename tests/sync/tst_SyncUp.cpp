/*
 * Runs upload jobs against a local FTP test server and checks what reaches the remote side. A test
 * lays out files in the bench's local and remote folders, starts the server, adds a job and runs
 * its slot, then compares the result text with the remote files and, in some tests, with the
 * commands the server received. Several tests run the same slot again and expect no differences,
 * which proves that a copy just stored counts as current. The bench is the state the steps share,
 * and server options must be filled in before StartServer takes them.
 */
#include "support/SyncTestBench.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <unistd.h>

namespace {

// Compared as a whole string, so it has to match the engine's wording to the character.
const QString NoDifferences = QStringLiteral("无差异文件需要同步。");

// Synced(5) gives "本次同步了(5)个文件". It fits runs without failures; a run with failures has more text
// after the count, so those tests check the beginning of the result instead.
QString Synced(int count)
{
    return QStringLiteral("本次同步了(%1)个文件").arg(count);
}

// Listing lines carry no time zone and the rows below expect them to be read as local time, so
// file times are built in local time too.
QDateTime Local(int year, int month, int day, int hour, int minute, int second)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::LocalTime);
}

} // namespace

class SyncUpTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void firstRunSendsTheTreeAndTheSecondFindsNothing();
    void fileIsSentWhenMissingOfAnotherSizeOrOlderRemotely_data();
    void fileIsSentWhenMissingOfAnotherSizeOrOlderRemotely();
    void failedSendIsAFailureAndIsSentAgainNextRun();
    void fileChangedWhileSentIsAFailureAndIsSentAgainNextRun_data();
    void fileChangedWhileSentIsAFailureAndIsSentAgainNextRun();
    void remoteDirectoryWithoutLocalCounterpartIsLeftAlone();
    void unreadableLocalFileLeavesTheRemoteCopyWhole();
    void localLinkIntoTheWalkedPathIsNotFollowed();
    void fileJobSendsItsOneFile();
    void namesHoldingStarsAndBarsAreComparedByTheWholeName();
    void partialFilesOfADownloadAreNotSent();
    void fileSentWithinTheMinuteOfItsChangeIsNotSentAgain();
    void localCopiesOfUndecodableNamesGoBackUnderTheListedBytes();

private:
    // Holds the folders, server, settings and sink of the current test. It outlives the test
    // function and is replaced in init(), so nothing stored in it may refer to a test's locals
    // once that test has returned.
    std::unique_ptr<SyncTestBench> Bench;
};

void SyncUpTest::init()
{
    // A new bench for each test and data row keeps files and jobs from leaking into the next. When
    // the check below fails, Qt Test skips the test function, so tests need not check the bench
    // again.
    Bench = std::make_unique<SyncTestBench>();
    QVERIFY(Bench->IsValid());
}

// Covers the plain case: nested folders, a non-ASCII name, a file of 300,000 bytes and folders
// without files, followed by a second run that must find the tree already in place.
void SyncUpTest::firstRunSendsTheTreeAndTheSecondFindsNothing()
{
    const QMap<QString, QByteArray> files {
        {QStringLiteral("a.txt"), "alpha"},
        {QStringLiteral("资料.doc"), "中文"},
        {QStringLiteral("big.bin"), TestFiles::Pattern(300'000)},
        {QStringLiteral("sub/b.txt"), "beta"},
        {QStringLiteral("sub/deeper/c.txt"), "gamma"},
    };
    // Older than the times the server will list for the copies it stores.
    const QDateTime written = QDateTime::currentDateTime().addSecs(-7200);
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QVERIFY(TestFiles::Write(Bench->LocalPath(it.key()), it.value()));
        QVERIFY(TestFiles::SetModified(Bench->LocalPath(it.key()), written));
    }
    // Neither folder holds a file, so both must appear remotely without raising the count: the
    // result stays at the five files of the map.
    QVERIFY(QDir(Bench->Local->path()).mkpath(QStringLiteral("empty/inner")));
    QVERIFY(Bench->StartServer());
    const int slot = Bench->AddJob(Bench->MakeJob(true, QStringLiteral("/site"), Bench->Local->path()));

    QCOMPARE(Bench->Run(slot), Synced(5));
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        QVERIFY2(TestFiles::Read(Bench->RemotePath(QStringLiteral("site/") + it.key())) == it.value(), qPrintable(it.key()));
    QVERIFY(QFileInfo(Bench->RemotePath(QStringLiteral("site/empty/inner"))).isDir());
    // The three files lie one level deeper each time, so their order in the posted texts shows
    // that a folder's own files are announced before those of its subfolders.
    const QStringList posted = Bench->Sink.PostedTexts();
    QVERIFY(posted.indexOf(QStringLiteral("a.txt")) < posted.indexOf(QStringLiteral("b.txt")));
    QVERIFY(posted.indexOf(QStringLiteral("b.txt")) < posted.indexOf(QStringLiteral("c.txt")));

    Bench->Sink.Clear();
    QCOMPARE(Bench->Run(slot), NoDifferences);
}

// Each row pairs a listing with one local file of five bytes and says whether it must be sent. The
// rules under test: a missing name or another size sends, and otherwise a local time later than
// the listed one sends, compared no finer than the listing states it.
void SyncUpTest::fileIsSentWhenMissingOfAnotherSizeOrOlderRemotely_data()
{
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<QString>("localName");
    QTest::addColumn<QDateTime>("localTime");
    QTest::addColumn<bool>("sent");

    // The engine's clock says 15 June 2026, so "last year" is 2025.
    QTest::newRow("no remote file of that name")
        << QByteArray("06-10-25  02:30PM                    5 other.txt\r\n") << "new.txt" << Local(2025, 6, 10, 13, 0, 0) << true;
    // Names match without regard to case. The sizes are equal and 14:30 is later than the local
    // 13:00, so the remote copy stands.
    QTest::newRow("name in other case, remote listed later")
        << QByteArray("06-10-25  02:30PM                    5 report.txt\r\n") << "Report.TXT" << Local(2025, 6, 10, 13, 0, 0) << false;
    // Same match by name, but the local change at 15:00 is later than 14:30.
    QTest::newRow("name in other case, remote listed earlier")
        << QByteArray("06-10-25  02:30PM                    5 report.txt\r\n") << "Report.TXT" << Local(2025, 6, 10, 15, 0, 0) << true;
    // The listing has no seconds. 14:30:40 has to count as 14:30, or a file would look newer than
    // its own copy for up to a minute.
    QTest::newRow("listed in the minute of the local change")
        << QByteArray("06-10-25  02:30PM                    5 report.txt\r\n") << "report.txt" << Local(2025, 6, 10, 14, 30, 40) << false;
    // Only 20 seconds later than the row above, but in the next minute: 14:31 against 14:30 is
    // newer, so the file goes out.
    QTest::newRow("listed the minute before the local change")
        << QByteArray("06-10-25  02:30PM                    5 report.txt\r\n") << "report.txt" << Local(2025, 6, 10, 14, 31, 0) << true;
    // Six bytes listed against five local ones: the size alone decides, although the remote copy
    // is the later one.
    QTest::newRow("same time, other size")
        << QByteArray("06-10-25  02:30PM                    6 report.txt\r\n") << "report.txt" << Local(2025, 6, 10, 13, 0, 0) << true;
    // This form of listing gives a year in place of a time of day. For a past year the dates are
    // compared, so 17:45:10 on the same day is not newer.
    QTest::newRow("date of last year without time of day, same date")
        << QByteArray("-rw-r--r--   1 user     users           5 Mar 05  2025 report.txt\r\n") << "report.txt"
        << Local(2025, 3, 5, 17, 45, 10) << false;
    // The same listing form with the year of the engine's clock: here the missing time of day does
    // not excuse the later local time, and the file is sent.
    QTest::newRow("date of this year without time of day, same date")
        << QByteArray("-rw-r--r--   1 user     users           5 Mar 05  2026 report.txt\r\n") << "report.txt"
        << Local(2026, 3, 5, 17, 45, 10) << true;
}

// Answers the listing of /dir with the row's text instead of the folder's real content. The listed
// remote file is never created, so the decision can come from the listing alone.
void SyncUpTest::fileIsSentWhenMissingOfAnotherSizeOrOlderRemotely()
{
    QFETCH(QByteArray, listing);
    QFETCH(QString, localName);
    QFETCH(QDateTime, localTime);
    QFETCH(bool, sent);
    const QString localPath = Bench->LocalPath(localName);
    // Five bytes, the size listed in all rows but the one for another size.
    QVERIFY(TestFiles::Write(localPath, "12345"));
    QVERIFY(TestFiles::SetModified(localPath, localTime));
    FtpTestServer::Options options = Bench->ServerOptions();
    options.CannedListings.insert(QStringLiteral("/dir"), listing);
    QVERIFY(Bench->StartServer(options));
    const qint64 now = Local(2026, 6, 15, 12, 0, 0).toSecsSinceEpoch();
    // Fixes the year that the date-only rows depend on; with the real clock their outcome would
    // change as time passes. The value is captured by copy because the settings keep the function
    // after this scope.
    Bench->Settings.Now = [now] { return now; };
    const int slot = Bench->AddJob(Bench->MakeJob(true, QStringLiteral("/dir"), Bench->Local->path()));

    QCOMPARE(Bench->Run(slot), sent ? Synced(1) : NoDifferences);
    const QStringList stores = Bench->Server.ReceivedCommands().filter(QStringLiteral(" STOR "));
    // The path carries the local spelling: a local Report.TXT is stored under that name even where
    // the server listed report.txt. When nothing is to be sent, no STOR may appear at all.
    QCOMPARE(stores, sent ? QStringList {QStringLiteral("1 STOR /dir/") + localName} : QStringList());
    if (sent)
        QCOMPARE(TestFiles::Read(Bench->RemotePath(QStringLiteral("dir/") + localName)), QByteArray("12345"));
}

void SyncUpTest::failedSendIsAFailureAndIsSentAgainNextRun()
{
    // Two hours old, so that after the broken upload the remote leftover has the later time and
    // cannot be taken as outdated by its date.
    const QDateTime written = QDateTime::currentDateTime().addSecs(-7200);
    QVERIFY(TestFiles::Write(Bench->LocalPath(QStringLiteral("big.bin")), TestFiles::Pattern(200'000)));
    QVERIFY(TestFiles::SetModified(Bench->LocalPath(QStringLiteral("big.bin")), written));
    FtpTestServer::Options options = Bench->ServerOptions();
    // Breaks off one upload after 1000 bytes; the next run's upload goes through, as the later
    // checks show.
    options.BrokenUploads = FtpTestServer::TransferFault {1000, 1, {}};
    QVERIFY(Bench->StartServer(options));
    const int slot = Bench->AddJob(Bench->MakeJob(true, QStringLiteral("/"), Bench->Local->path()));

    const QString result = Bench->Run(slot);
    // Zero sent and one failed, named by its remote path. The reason after the colon is left open,
    // hence the check of the beginning only.
    QVERIFY2(result.startsWith(QStringLiteral("本次同步了(0)个文件,失败(1)个:/big.bin 发送失败:")), qPrintable(result));
    QCOMPARE(Bench->LastOutcome.Failures.size(), 1);
    // The leftover stays on the server. Its 1000 bytes against 200,000 local ones make the next
    // run send the file again.
    QCOMPARE(QFileInfo(Bench->RemotePath(QStringLiteral("big.bin"))).size(), 1000);
    QCOMPARE(Bench->Run(slot), Synced(1));
    QVERIFY(TestFiles::Read(Bench->RemotePath(QStringLiteral("big.bin"))) == TestFiles::Pattern(200'000));
    QCOMPARE(Bench->Run(slot), NoDifferences);
}

// Growing changes the size from 1,000,000 to 1,300,000 bytes. The rewrite keeps the size, so a
// check of the length alone would miss it.
void SyncUpTest::fileChangedWhileSentIsAFailureAndIsSentAgainNextRun_data()
{
    QTest::addColumn<bool>("grows");
    QTest::newRow("grows") << true;
    QTest::newRow("rewritten in place, same size") << false;
}

// Changes the local file from inside the progress callback, so the change falls in the middle of
// the upload without relying on timing. What was sent may then mix old and new content, and the
// run must not count it as synced.
void SyncUpTest::fileChangedWhileSentIsAFailureAndIsSentAgainNextRun()
{
    QFETCH(bool, grows);
    const QString localPath = Bench->LocalPath(QStringLiteral("growing.log"));
    QVERIFY(TestFiles::Write(localPath, TestFiles::Pattern(1'000'000)));
    // Set back two hours so that the write during the upload moves the modification time by a
    // clear step.
    QVERIFY(TestFiles::SetModified(localPath, QDateTime::currentDateTime().addSecs(-7200)));
    QVERIFY(Bench->StartServer());
    const int slot = Bench->AddJob(Bench->MakeJob(true, QStringLiteral("/"), Bench->Local->path()));
    // Another program writes to the file once its first piece is on the way.
    bool written = false;
    // Progress may be reported many times, but the file must change once, hence the flag. The
    // lambda refers to locals of this function, so it may not stay in the sink after the function
    // ends.
    Bench->Sink.OnProgress = [&](const QString&, qint64, qint64) {
        if (written)
            return;
        written = true;
        QFile file(localPath);
        // ReadWrite opens without truncating, so 1000 bytes written at offset 500,000 leave the
        // length as it was. Append adds 300,000 bytes at the end.
        QVERIFY(file.open(grows ? QIODevice::Append : QIODevice::ReadWrite));
        QVERIFY(file.seek(grows ? file.size() : 500'000));
        QCOMPARE(file.write(QByteArray(grows ? 300'000 : 1000, 'W')), grows ? 300'000 : 1000);
    };

    const QString result = Bench->Run(slot);
    // Proves that the callback ran; without it there would have been no change for the run to
    // notice.
    QVERIFY(written);
    QVERIFY2(result.startsWith(QStringLiteral("本次同步了(0)个文件,失败(1)个:%1 在上传时被修改").arg(localPath)), qPrintable(result));
    // Removes the callback before the next run and before the locals it refers to are gone.
    Bench->Sink.OnProgress = nullptr;
    // In the row of equal size the remote copy could pass for current by size and date, yet the
    // run must send the file again because the last attempt failed.
    QCOMPARE(Bench->Run(slot), Synced(1));
    QVERIFY(TestFiles::Read(Bench->RemotePath(QStringLiteral("growing.log"))) == TestFiles::Read(localPath));
    QCOMPARE(Bench->Run(slot), NoDifferences);
}

void SyncUpTest::remoteDirectoryWithoutLocalCounterpartIsLeftAlone()
{
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("extra/x.txt")), "x"));
    QVERIFY(TestFiles::Write(Bench->LocalPath(QStringLiteral("a.txt")), "a"));
    QVERIFY(Bench->StartServer());
    const int slot = Bench->AddJob(Bench->MakeJob(true, QStringLiteral("/"), Bench->Local->path()));

    QCOMPARE(Bench->Run(slot), Synced(1));
    QCOMPARE(TestFiles::Read(Bench->RemotePath(QStringLiteral("extra/x.txt"))), QByteArray("x"));
    // No command may even name the folder: an upload goes by the local tree, so a remote folder
    // unknown there is neither entered nor deleted.
    QVERIFY(Bench->Server.ReceivedCommands().filter(QStringLiteral("extra")).isEmpty());
}

void SyncUpTest::unreadableLocalFileLeavesTheRemoteCopyWhole()
{
    if (geteuid() == 0)
        QSKIP("root reads any file");
    // 14 remote bytes against 5 local ones: the sizes differ, so the file is due to be sent and
    // the run gets as far as reading it.
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("secret.txt")), "remote content"));
    QVERIFY(TestFiles::Write(Bench->LocalPath(QStringLiteral("secret.txt")), "local"));
    // An empty set of permissions takes the read right from the owner too. Root is not held back
    // by it, hence the skip above.
    QVERIFY(QFile::setPermissions(Bench->LocalPath(QStringLiteral("secret.txt")), QFileDevice::Permissions()));
    QVERIFY(Bench->StartServer());
    const int slot = Bench->AddJob(Bench->MakeJob(true, QStringLiteral("/"), Bench->Local->path()));

    Bench->Run(slot);
    QCOMPARE(TestFiles::Read(Bench->RemotePath(QStringLiteral("secret.txt"))), QByteArray("remote content"));
    // STOR replaces the remote file as soon as the server accepts it, so the local file has to
    // prove readable before the command goes out.
    QVERIFY(Bench->Server.ReceivedCommands().filter(QStringLiteral(" STOR ")).isEmpty());
}

void SyncUpTest::localLinkIntoTheWalkedPathIsNotFollowed()
{
    QVERIFY(TestFiles::Write(Bench->LocalPath(QStringLiteral("real/f.txt")), "f"));
    // Points from inside real back to the job's top folder. Following it would lead into real
    // again, and so on without end.
    QVERIFY(QFile::link(Bench->Local->path(), Bench->LocalPath(QStringLiteral("real/back-to-top"))));
    // A relative target is resolved from the folder holding the link, so alias leads to its
    // neighbour real.
    QVERIFY(QFile::link(QStringLiteral("real"), Bench->LocalPath(QStringLiteral("alias"))));
    QVERIFY(Bench->StartServer());
    const int slot = Bench->AddJob(Bench->MakeJob(true, QStringLiteral("/"), Bench->Local->path()));

    // One real file, counted twice: as real/f.txt and again as alias/f.txt.
    QCOMPARE(Bench->Run(slot), Synced(2));
    QCOMPARE(TestFiles::Read(Bench->RemotePath(QStringLiteral("real/f.txt"))), QByteArray("f"));
    // A link to a folder beside the walk is followed; one back up it is not.
    QCOMPARE(TestFiles::Read(Bench->RemotePath(QStringLiteral("alias/f.txt"))), QByteArray("f"));
    QVERIFY(!QFileInfo::exists(Bench->RemotePath(QStringLiteral("real/back-to-top"))));
}

void SyncUpTest::fileJobSendsItsOneFile()
{
    QVERIFY(TestFiles::Write(Bench->LocalPath(QStringLiteral("one.txt")), "one"));
    QVERIFY(TestFiles::Write(Bench->LocalPath(QStringLiteral("two.txt")), "two"));
    QVERIFY(TestFiles::SetModified(Bench->LocalPath(QStringLiteral("one.txt")), QDateTime::currentDateTime().addSecs(-7200)));
    QVERIFY(QDir(Bench->Remote->path()).mkdir(QStringLiteral("dest")));
    QVERIFY(Bench->StartServer());
    // For a file job both paths name the file itself, not its folder. The neighbour two.txt is
    // there to show that the rest of the folder is left out.
    SyncJob job = Bench->MakeJob(true, QStringLiteral("/dest/one.txt"), {});
    job.IsFile = true;
    job.LocalDir = Bench->LocalPath(QStringLiteral("one.txt"));
    const int slot = Bench->AddJob(job);

    QCOMPARE(Bench->Run(slot), Synced(1));
    QCOMPARE(QDir(Bench->RemotePath(QStringLiteral("dest"))).entryList(QDir::Files), QStringList {QStringLiteral("one.txt")});
    QCOMPARE(TestFiles::Read(Bench->RemotePath(QStringLiteral("dest/one.txt"))), QByteArray("one"));
    QCOMPARE(Bench->Run(slot), NoDifferences);
}

void SyncUpTest::namesHoldingStarsAndBarsAreComparedByTheWholeName()
{
    // A remote file "a" of 100 bytes must not stand in for a local "a*100".
    const QDateTime written = QDateTime::currentDateTime().addSecs(-7200);
    // The remote bytes are 'r' and the local ones 'l', all 100 long, so the checks can tell whose
    // content ended up where although the sizes agree.
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("a")), QByteArray(100, 'r')));
    // The second name also holds a bar and further starred numbers, which would break a comparison
    // that joins names and sizes into one string with such separators.
    for (const QString& name : {QStringLiteral("a*100"), QStringLiteral("b|a*100*0*0")}) {
        QVERIFY(TestFiles::Write(Bench->LocalPath(name), QByteArray(100, 'l')));
        QVERIFY(TestFiles::SetModified(Bench->LocalPath(name), written));
    }
    QVERIFY(Bench->StartServer());
    const int slot = Bench->AddJob(Bench->MakeJob(true, QStringLiteral("/"), Bench->Local->path()));

    QCOMPARE(Bench->Run(slot), Synced(2));
    QCOMPARE(TestFiles::Read(Bench->RemotePath(QStringLiteral("a*100"))), QByteArray(100, 'l'));
    QCOMPARE(TestFiles::Read(Bench->RemotePath(QStringLiteral("a"))), QByteArray(100, 'r'));
}

void SyncUpTest::partialFilesOfADownloadAreNotSent()
{
    // Each file holds its own name. The two with the part suffix must stay behind, while .hidden
    // must go: a leading dot by itself does not exclude a file.
    for (const QString& name : {QStringLiteral("a.txt"), QStringLiteral(".a.txt.tarnwell-part"),
             QStringLiteral(".a.txt.tarnwell-part.info"), QStringLiteral(".hidden")})
        QVERIFY(TestFiles::Write(Bench->LocalPath(name), name.toUtf8()));
    QVERIFY(Bench->StartServer());
    const int slot = Bench->AddJob(Bench->MakeJob(true, QStringLiteral("/"), Bench->Local->path()));

    QCOMPARE(Bench->Run(slot), Synced(2));
    // Without QDir::Hidden the names with a leading dot would be missing here, and a part file
    // sent by mistake would go unnoticed.
    QStringList sent = QDir(Bench->Remote->path()).entryList(QDir::Files | QDir::Hidden);
    sent.sort();
    QCOMPARE(sent, (QStringList {QStringLiteral(".hidden"), QStringLiteral("a.txt")}));
}

void SyncUpTest::fileSentWithinTheMinuteOfItsChangeIsNotSentAgain()
{
    // Changed a second into this minute; the server lists its copy's minute only.
    const QDateTime now = QDateTime::currentDateTime();
    // For a change at 14:30:01 the copy is listed as 14:30. Compared to the second, the file would
    // look newer than its copy and be sent on the next run again.
    const QDateTime changed(now.date(), QTime(now.time().hour(), now.time().minute(), 1), Qt::LocalTime);
    QVERIFY(TestFiles::Write(Bench->LocalPath(QStringLiteral("fresh.txt")), "fresh"));
    QVERIFY(TestFiles::SetModified(Bench->LocalPath(QStringLiteral("fresh.txt")), changed));
    QVERIFY(Bench->StartServer());
    const int slot = Bench->AddJob(Bench->MakeJob(true, QStringLiteral("/"), Bench->Local->path()));

    QCOMPARE(Bench->Run(slot), Synced(1));
    QCOMPARE(Bench->Run(slot), NoDifferences);
}

// A download gave "%B1%B8.txt" for the GBK name "\xb1\xb8.txt" on a server
// read as UTF-8; sending it back must replace that file, not add another.
void SyncUpTest::localCopiesOfUndecodableNamesGoBackUnderTheListedBytes()
{
    const QString root = Bench->Remote->path();
    // Runs on an early return from a failed check as well. It refers to root, which is declared
    // before it and therefore still exists when it runs.
    const auto clear = qScopeGuard([&root] { TestFiles::ClearFolder(root); });
    // B1 cannot begin a UTF-8 character, and in CE C4 and D6 D0 the second byte cannot continue
    // one. The local names below spell each such byte as a percent sign and two hex digits.
    QVERIFY(TestFiles::WriteNamed(root, "\xb1\xb8.txt", "old"));
    QVERIFY(TestFiles::MakeFolderNamed(root, "\xce\xc4"));
    QVERIFY(TestFiles::WriteNamed(root, "\xce\xc4/\xd6\xd0.txt", "old"));
    const QDateTime written = QDateTime::currentDateTime().addSecs(-7200);
    const QMap<QString, QByteArray> local {
        {QStringLiteral("%B1%B8.txt"), "new content"},
        {QStringLiteral("%CE%C4/%D6%D0.txt"), "new inner"},
        {QStringLiteral("fresh.txt"), "fresh"},
    };
    for (auto it = local.cbegin(); it != local.cend(); ++it) {
        QVERIFY(TestFiles::Write(Bench->LocalPath(it.key()), it.value()));
        QVERIFY(TestFiles::SetModified(Bench->LocalPath(it.key()), written));
    }
    FtpTestServer::Options options = Bench->ServerOptions();
    options.ByteNames = true;
    QVERIFY(Bench->StartServer(options));
    const int slot = Bench->AddJob(Bench->MakeJob(true, QStringLiteral("/"), Bench->Local->path()));

    // The two names with percent signs and the ordinary one. The first two overwrite existing
    // files, as the next checks show through the raw names.
    QCOMPARE(Bench->Run(slot), Synced(3));
    QCOMPARE(TestFiles::ReadNamed(root, "\xb1\xb8.txt"), QByteArray("new content"));
    QCOMPARE(TestFiles::ReadNamed(root, "\xce\xc4/\xd6\xd0.txt"), QByteArray("new inner"));
    QCOMPARE(TestFiles::Read(Bench->RemotePath(QStringLiteral("fresh.txt"))), QByteArray("fresh"));
    // The percent spelling is a local form only; if it appeared on the server, the upload would
    // have made a second file or folder beside the listed one.
    QVERIFY(!QFileInfo::exists(Bench->RemotePath(QStringLiteral("%B1%B8.txt"))));
    QVERIFY(!QFileInfo::exists(Bench->RemotePath(QStringLiteral("%CE%C4"))));
    QCOMPARE(Bench->Run(slot), NoDifferences);
}

// Runs with a QCoreApplication, so no display is needed. The moc file is included because the
// class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(SyncUpTest)
#include "tst_SyncUp.moc"
