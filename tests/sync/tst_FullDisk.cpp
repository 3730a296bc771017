#include "platform/LocalPath.h"
#include "support/ReceivedCommands.h"
#include "support/SyncTestBench.h"

#include <QRegularExpression>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <thread>

// A server or a local disk without room ends the run after the file it
// refused: nothing else is tried, and what was not moved stays for the next run.
class FullDiskTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void fullServerEndsTheUploadAfterTheFirstRefusedFile_data();
    void fullServerEndsTheUploadAfterTheFirstRefusedFile();
    void fullLocalDiskEndsTheDownloadAfterTheFirstFile();

private:
    std::unique_ptr<SyncTestBench> Bench;
};

namespace {

constexpr int Files = 12;

} // namespace

void FullDiskTest::init()
{
    Bench = std::make_unique<SyncTestBench>();
    QVERIFY(Bench->IsValid());
}

void FullDiskTest::fullServerEndsTheUploadAfterTheFirstRefusedFile_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("connections");
    QTest::newRow("552, one connection") << 552 << 1;
    QTest::newRow("452, one connection") << 452 << 1;
    QTest::newRow("552, four connections") << 552 << 4;
}

void FullDiskTest::fullServerEndsTheUploadAfterTheFirstRefusedFile()
{
    QFETCH(int, code);
    QFETCH(int, connections);
    for (int i = 0; i < Files; ++i)
        QVERIFY(TestFiles::Write(Bench->LocalPath(QStringLiteral("site/f%1.bin").arg(i, 2, 10, QLatin1Char('0'))), TestFiles::Pattern(20'000 + i)));
    QVERIFY(QDir().mkpath(Bench->RemotePath(QStringLiteral("site"))));
    FtpTestServer::Options options = Bench->ServerOptions();
    options.FullAfterStores = 3;
    options.FullDiskCode = code;
    QVERIFY(Bench->StartServer(options));
    Bench->Settings.TransferConnections = connections;
    const int slot = Bench->AddJob(Bench->MakeJob(true, QStringLiteral("/site"), Bench->LocalPath(QStringLiteral("site"))));

    const QString result = Bench->Run(slot);
    const RunOutcome outcome = Bench->LastOutcome;
    QCOMPARE(outcome.Kind, RunOutcomeKind::ServerFull);
    QCOMPARE(result, QStringLiteral("服务器空间不足,本次同步了(3)个文件"));
    QCOMPARE(outcome.SyncedCount, 3);
    // The refused file; on several connections, each one that asked at the same moment.
    QVERIFY(!outcome.Failures.isEmpty() && outcome.Failures.size() <= connections);
    for (const FailedTransfer& failure : outcome.Failures)
        QVERIFY2(failure.Reason.startsWith(QStringLiteral("服务器空间不足:")), qPrintable(failure.Reason));
    // One STOR refused; after it, only those already on their way on other connections.
    const QStringList stores = ReceivedCommands::Of(Bench->Server.ReceivedCommands(), QStringLiteral("STOR"));
    QVERIFY2(stores.size() <= 3 + connections, qPrintable(stores.join(u'\n')));
    if (connections == 1)
        QCOMPARE(stores.size(), 4);

    // With room again, the next run sends the rest.
    QVERIFY(Bench->StartServer());
    Bench->Settings.TransferConnections = 1;
    QVERIFY(Bench->Table.StoreJobAt(slot, Bench->MakeJob(true, QStringLiteral("/site"), Bench->LocalPath(QStringLiteral("site")))));
    Bench->Run(slot);
    QVERIFY(Bench->LastOutcome.Succeeded());
    QCOMPARE(Bench->LastOutcome.SyncedCount, Files - 3);
    QCOMPARE(QDir(Bench->RemotePath(QStringLiteral("site"))).entryList(QDir::Files).size(), Files);
}

void FullDiskTest::fullLocalDiskEndsTheDownloadAfterTheFirstFile()
{
    for (int i = 0; i < 4; ++i)
        QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("pub/f%1.bin").arg(i)), TestFiles::Pattern(200'000)));
    QVERIFY(Bench->StartServer());
    const QString folder = Bench->LocalPath(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(folder));
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/pub"), folder));

    // The run goes on a thread of its own, in a mount namespace where a tmpfs
    // of 64 KiB lies over the local folder; the rest of the process never sees it.
    QString refused;
    QString result;
    std::thread thread([&] {
        const QByteArray mountPoint = QFile::encodeName(folder);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", mountPoint.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
            refused = QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        result = Bench->Run(slot);
        ::umount(mountPoint.constData());
    });
    thread.join();
    if (!refused.isEmpty())
        QSKIP(qPrintable(QStringLiteral("this test may not mount a tmpfs (%1)").arg(refused)));

    QCOMPARE(Bench->LastOutcome.Kind, RunOutcomeKind::LocalDiskFull);
    QCOMPARE(result, QStringLiteral("本地磁盘空间不足,本次同步了(0)个文件"));
    QCOMPARE(Bench->LastOutcome.Failures.size(), 1);
    QVERIFY(Bench->LastOutcome.Failures.first().Reason.startsWith(QStringLiteral("本地磁盘空间不足:")));
    // One fetch, without the attempts that would only fill the disk again.
    QCOMPARE(ReceivedCommands::Of(Bench->Server.ReceivedCommands(), QStringLiteral("RETR")).size(), 1);
}

QTEST_GUILESS_MAIN(FullDiskTest)
#include "tst_FullDisk.moc"
