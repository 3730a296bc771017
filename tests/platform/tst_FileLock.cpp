/*
 * Lets FileLock objects compete for one path in a temporary folder and checks what Acquire
 * answers. Two objects in the same process exclude each other, so the lock belongs to the object
 * and not to the process. Without a timeout a second Acquire answers Busy while the lock is held;
 * with one it waits until the holder calls Release. Whatever else than a plain file stands at the
 * path makes Acquire fail with an error number.
 */
#include "platform/FileLock.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

class FileLockTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void aMissingFileIsMadeWithExactlyTheGivenMode();
    void aSecondHolderIsBusyUntilTheFirstLetsGo();
    void aWaitingAcquireGetsTheLockOnceItIsFreed_data();
    void aWaitingAcquireGetsTheLockOnceItIsFreed();
    void somethingOtherThanAPlainFileIsNeverOpened_data();
    void somethingOtherThanAPlainFileIsNeverOpened();

private:
    // Made anew by init for each test, so no lock file carries over.
    std::unique_ptr<QTemporaryDir> Dir;
};

void FileLockTest::init()
{
    Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(Dir->isValid());
}

void FileLockTest::aMissingFileIsMadeWithExactlyTheGivenMode()
{
    const mode_t old = ::umask(077);
    const QString path = Dir->filePath(QStringLiteral("a.lock"));
    FileLock lock;
    const FileLock::Result result = lock.Acquire(path, 0660);
    ::umask(old);
    // The umask is back before this first check, because a failed QCOMPARE leaves the test at once
    // and would pass 077 on to the tests after it.
    QCOMPARE(result, FileLock::Result::Locked);
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
    // Creating the file under umask 077 would leave 0600 of the 0660 asked for, so the mode has to
    // be set after creation.
    QCOMPARE(int(status.st_mode & 07777), 0660);
}

void FileLockTest::aSecondHolderIsBusyUntilTheFirstLetsGo()
{
    const QString path = Dir->filePath(QStringLiteral("a.lock"));
    FileLock first;
    FileLock second;
    QCOMPARE(first.Acquire(path, 0600), FileLock::Result::Locked);
    QCOMPARE(second.Acquire(path, 0600), FileLock::Result::Busy);
    QVERIFY(!second.IsHeld());
    // first stays alive and gives the lock up by Release, and second can then try again with the
    // object that was refused before.
    first.Release();
    QCOMPARE(second.Acquire(path, 0600), FileLock::Result::Locked);
}

void FileLockTest::aWaitingAcquireGetsTheLockOnceItIsFreed_data()
{
    QTest::addColumn<qint64>("timeoutMs");
    // The minute is a limit and not a delay: the waiter returns as soon as it gets the lock.
    QTest::newRow("within a time") << qint64(60'000);
    // Forever goes through the column as its plain count, which the test turns back into
    // milliseconds.
    QTest::newRow("without an end") << qint64(FileLock::Forever.count());
}

void FileLockTest::aWaitingAcquireGetsTheLockOnceItIsFreed()
{
    QFETCH(qint64, timeoutMs);
    const QString path = Dir->filePath(QStringLiteral("a.lock"));
    FileLock held;
    QCOMPARE(held.Acquire(path, 0600), FileLock::Result::Locked);
    FileLock waiting;
    // Starts as a failure, so Locked can come from the thread alone. The thread writes it and join
    // puts that write before the read below, so it needs no lock of its own.
    FileLock::Result result = FileLock::Result::LockFailed;
    std::thread waiter([&] { result = waiting.Acquire(path, 0600, std::chrono::milliseconds(timeoutMs)); });
    // The waiter is let in by the release, whenever it started waiting.
    held.Release();
    // No check stands between starting the thread and this join: a failed one would leave the
    // test, and destroying a std::thread that is still joinable ends the program.
    waiter.join();
    QCOMPARE(result, FileLock::Result::Locked);
}

// A link or a pipe another account left in the lock's place: the lock never opens what it leads to.
void FileLockTest::somethingOtherThanAPlainFileIsNeverOpened_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a link to a file") << QStringLiteral("link");
    QTest::newRow("a link to nowhere") << QStringLiteral("dangling");
    QTest::newRow("a pipe") << QStringLiteral("pipe");
    QTest::newRow("a folder") << QStringLiteral("folder");
}

void FileLockTest::somethingOtherThanAPlainFileIsNeverOpened()
{
    QFETCH(QString, kind);
    const QString path = Dir->filePath(QStringLiteral("a.lock"));
    const QString victim = Dir->filePath(QStringLiteral("victim"));
    const QByteArray name = QFile::encodeName(path);
    // The file behind the link is made for this row alone; for "dangling" the link leads to
    // nothing.
    if (kind == QStringLiteral("link")) {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
    }
    if (kind == QStringLiteral("link") || kind == QStringLiteral("dangling"))
        QVERIFY(QFile::link(victim, path));
    else if (kind == QStringLiteral("pipe"))
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    else
        QCOMPARE(::mkdir(name.constData(), 0700), 0);
    // Following a dangling link with a call that creates files would bring the victim into being,
    // and the comparison at the end would show it.
    const bool victimExisted = QFile::exists(victim);

    FileLock lock;
    QCOMPARE(lock.Acquire(path, 0600), FileLock::Result::OpenFailed);
    QVERIFY(lock.ErrorNumber() != 0);
    QCOMPARE(QFile::exists(victim), victimExisted);
}

QTEST_GUILESS_MAIN(FileLockTest)
#include "tst_FileLock.moc"
