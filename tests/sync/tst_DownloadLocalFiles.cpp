/*
 * Downloads from an FTP test server under awkward local conditions and checks what is left on
 * disk. Each test first prepares files or canned replies, then starts the server, adds a download
 * job for the server's root and runs it, so every obstacle is in place when the job begins. The
 * outcome is judged by the text the run returns, the entries of the local folder and the commands
 * the server received.
 */
#include "support/SyncTestBench.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <unistd.h>

namespace {

const QString NoDifferences = QStringLiteral("无差异文件需要同步。");

// Synced(1) gives 本次同步了(1)个文件. The test compares it as a whole, so a result that also lists a
// failure does not match.
QString Synced(int count)
{
    return QStringLiteral("本次同步了(%1)个文件").arg(count);
}

QStringList LocalEntries(const QString& folder)
{
    // Partial files and records start with a dot and show up only with Hidden; System adds links
    // whose target is gone. Sorting by name allows comparison with a fixed list.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// What a fetch of that file leaves in its record, so that a planted partial file looks resumable.
QByteArray RecordOf(qint64 size, const QDateTime& time)
{
    // UTC keeps the record independent of the time zone: 300000 bytes at 04:05:06 UTC on 3
    // February 2021 become "300000 2021-02-03T04:05:06.000Z" and a newline.
    return QByteArray::number(size) + ' ' + time.toUTC().toString(Qt::ISODateWithMs).toLatin1() + '\n';
}

} // namespace

// What a download does with the files in its local folder: its own partial
// files and records, links that others left there, names the disk refuses.
class DownloadLocalFilesTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void linksInTheLocalFolderAreNeverWrittenThrough_data();
    void linksInTheLocalFolderAreNeverWrittenThrough();
    void recordIsRemovedBeforeTheTargetIsReplaced();
    void nameTooLongForTheLocalDiskFailsBeforeTheFetch();

private:
    std::unique_ptr<SyncTestBench> Bench;
};

void DownloadLocalFilesTest::init()
{
    // QtTest calls init() before each data row too, so every row gets a bench of its own.
    Bench = std::make_unique<SyncTestBench>();
    QVERIFY(Bench->IsValid());
}

void DownloadLocalFilesTest::linksInTheLocalFolderAreNeverWrittenThrough_data()
{
    QTest::addColumn<QString>("planted");
    QTest::addColumn<bool>("hardLink");
    // Asks for a matching record beside the planted file. The last row cannot have one, as the
    // link itself takes the record's name.
    QTest::addColumn<bool>("resumable");
    QTest::newRow("the target is a link") << "f.bin" << false << false;
    QTest::newRow("the partial file is a link, with its record") << ".f.bin.tarnwell-part" << false << true;
    QTest::newRow("the partial file is a hard link, with its record") << ".f.bin.tarnwell-part" << true << true;
    QTest::newRow("the record is a link") << ".f.bin.tarnwell-part.info" << false << false;
}

void DownloadLocalFilesTest::linksInTheLocalFolderAreNeverWrittenThrough()
{
    QFETCH(QString, planted);
    QFETCH(bool, hardLink);
    QFETCH(bool, resumable);
    const QByteArray content = TestFiles::Pattern(300'000);
    const QDateTime remoteTime = QDateTime(QDate(2021, 2, 3), QTime(4, 5, 6), Qt::LocalTime);
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("f.bin")), content));
    QVERIFY(TestFiles::SetModified(Bench->RemotePath(QStringLiteral("f.bin")), remoteTime));

    // A file of someone else's, outside the job's folder.
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString outside = elsewhere.filePath(QStringLiteral("precious"));
    // Differs from the remote time, so a download that only stamped its time through the link
    // would be noticed even with the content intact.
    const QDateTime outsideTime = QDateTime(QDate(2018, 1, 2), QTime(3, 4, 5), Qt::LocalTime);
    QVERIFY(TestFiles::Write(outside, "PRECIOUS"));
    QVERIFY(TestFiles::SetModified(outside, outsideTime));
    const QString link = Bench->LocalPath(planted);
    // A hard link is not a symbolic link to any file check; it is simply a second name for the
    // same data. Creating it requires both folders to be on one file system.
    if (hardLink)
        QCOMPARE(::link(QFile::encodeName(outside).constData(), QFile::encodeName(link).constData()), 0);
    else
        QVERIFY(QFile::link(outside, link));
    // Size and time match the remote file exactly, so the record gives no reason to refuse a
    // resume; the planted file has to be rejected for being a link.
    if (resumable)
        QVERIFY(TestFiles::Write(Bench->LocalPath(QStringLiteral(".f.bin.tarnwell-part.info")), RecordOf(content.size(), remoteTime)));

    QVERIFY(Bench->StartServer());
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/"), Bench->Local->path()));
    QCOMPARE(Bench->Run(slot), Synced(1));

    QCOMPARE(TestFiles::Read(outside), QByteArray("PRECIOUS"));
    QCOMPARE(TestFiles::Modified(outside), outsideTime);
    const QString target = Bench->LocalPath(QStringLiteral("f.bin"));
    // Reading through a link would give the right content as well, so the content check below
    // cannot replace this one.
    QVERIFY(!QFileInfo(target).isSymLink());
    QVERIFY(TestFiles::Read(target) == content);
    QCOMPARE(TestFiles::Modified(target), remoteTime);
    // Nothing was resumed from what the planted file held.
    QVERIFY(Bench->Server.ReceivedCommands().filter(QStringLiteral(" REST ")).isEmpty());
    // The planted links must be gone too, along with the partial file and its record.
    QCOMPARE(LocalEntries(Bench->Local->path()), QStringList {QStringLiteral("f.bin")});
}

void DownloadLocalFilesTest::recordIsRemovedBeforeTheTargetIsReplaced()
{
    // A folder where the file should go makes the final rename fail: what is
    // left then is what a crash just before the rename would leave.
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("f.bin")), TestFiles::Pattern(300'000)));
    // The file inside keeps the folder from being empty, so a plain rmdir could not clear the way
    // for the rename.
    QVERIFY(TestFiles::Write(Bench->LocalPath(QStringLiteral("f.bin/inside")), "a folder"));
    QVERIFY(Bench->StartServer());
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/"), Bench->Local->path()));

    const QString result = Bench->Run(slot);
    QVERIFY2(result.startsWith(QStringLiteral("本次同步了(0)个文件,失败(1)个:/f.bin")), qPrintable(result));
    // The rename never succeeds here, so a record that was removed only after it would still be in
    // the folder.
    QVERIFY(LocalEntries(Bench->Local->path()).filter(QStringLiteral(".tarnwell-part.info")).isEmpty());
}

void DownloadLocalFilesTest::nameTooLongForTheLocalDiskFailsBeforeTheFetch()
{
    // 304 bytes in all, above the 255 that common Linux file systems allow for one name. The
    // server's side is canned for the same reason: its folder could not hold such a file either.
    const QByteArray longName = QByteArray(300, 'n') + ".txt";
    const auto line = [](const QByteArray& name) -> QByteArray {
        // The listed size of 5 matches both canned contents, "long!" and "fine!".
        return QByteArray("-rw-r--r--   1 user     users  5 Jan 01  2020 ") + name + "\r\n";
    };
    FtpTestServer::Options options = Bench->ServerOptions();
    options.CannedListings.insert(QStringLiteral("/"), line(longName) + line("ok.txt"));
    options.CannedFiles.insert(QStringLiteral("/") + QString::fromLatin1(longName), "long!");
    options.CannedFiles.insert(QStringLiteral("/ok.txt"), "fine!");
    QVERIFY(Bench->StartServer(options));
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/"), Bench->Local->path()));

    // The first run fetches ok.txt and reports 1 - 0 = 1 file; the second finds it up to date and
    // reports 1 - 1 = 0. The long name has to fail in both.
    for (int run = 0; run < 2; ++run) {
        const QString result = Bench->Run(slot);
        QVERIFY2(result.startsWith(QStringLiteral("本次同步了(%1)个文件,失败(1)个:/").arg(1 - run) + QString::fromLatin1(longName)
                     + QStringLiteral(" 本地文件名过长")),
            qPrintable(result));
        QVERIFY(Bench->Server.ReceivedCommands().filter(QStringLiteral("RETR /") + QString::fromLatin1(longName)).isEmpty());
        // Neither a shortened name nor a partial file may be left behind.
        QCOMPARE(LocalEntries(Bench->Local->path()), QStringList {QStringLiteral("ok.txt")});
    }
}

QTEST_GUILESS_MAIN(DownloadLocalFilesTest)
#include "tst_DownloadLocalFiles.moc"
