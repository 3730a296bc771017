/*
 * Exercises JobFileLock against a lock held by another process and against a second lock object in
 * this one. OtherHolder keeps a flock child running and learns from its output when the lock is
 * taken, while OtherProcessTries makes a single attempt and returns the exit code. A test that
 * needs a busy lock must see WaitUntilHeld succeed before it tries its own, or it could get there
 * first. The tests share no lock file, because init gives them a new folder every time.
 */
#include "jobs/JobFileLock.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Long enough for any loaded machine; a wait that ends early ends the test early.
constexpr auto LongWait = 30s;

// util-linux's flock(1), a second process that takes the same kind of lock
// on its own. With -o only flock itself holds it, so killing it frees it.
class OtherHolder {
public:
    // By default it holds the lock until told to let go.
    explicit OtherHolder(const QString& lockFile, const QString& whileHeld = QStringLiteral("read line"))
    {
        // flock runs the -c command once it has the lock, so the word "held" on its output proves
        // ownership. The default "read line" then blocks on standard input, which keeps flock
        // alive and the lock taken.
        Process.start(QStringLiteral("flock"), {QStringLiteral("-o"), lockFile, QStringLiteral("-c"), QStringLiteral("echo held; ") + whileHeld});
    }
    // A failed check returns from the test early, so a child still holding the lock has to be
    // ended here.
    ~OtherHolder()
    {
        if (Process.state() != QProcess::NotRunning) {
            Process.kill();
            Process.waitForFinished();
        }
    }
    // True once the lock is the other process's.
    bool WaitUntilHeld()
    {
        // waitForReadyRead returns on any new bytes, possibly part of a line, hence the loop. It
        // gives false on a timeout or when the child ends without printing.
        while (!Process.canReadLine()) {
            if (!Process.waitForReadyRead(int(std::chrono::milliseconds(LongWait).count())))
                return false;
        }
        return Process.readLine() == "held\n";
    }
    // The newline completes the shell's read; the shell then exits with 0, flock passes that code
    // on, and its exit frees the lock.
    bool LetGo()
    {
        Process.write("\n");
        return Process.waitForFinished() && Process.exitCode() == 0;
    }
    // The kill gives flock no chance to clean up, so the kernel drops the lock. Waiting for the
    // end makes sure that has happened before the caller goes on.
    bool Die()
    {
        Process.kill();
        return Process.waitForFinished();
    }

private:
    QProcess Process;
};

// What a second process finds: 0 when it got the lock, 1 when it was busy.
int OtherProcessTries(const QString& lockFile)
{
    QProcess process;
    // With -n flock exits with 1 at once instead of waiting. If it gets the lock, it runs true and
    // gives the lock back on exit, so a try leaves nothing held.
    process.start(QStringLiteral("flock"), {QStringLiteral("-n"), lockFile, QStringLiteral("true")});
    if (!process.waitForFinished())
        return -1;
    return process.exitCode();
}

} // namespace

class JobFileLockTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function, and JobFile() relies on it having set Folder.
    void init();

    void lockFileBesideTheJobFileIsOwnerOnly();
    void anotherProcessesLockMakesUsWaitUntilItLetsGo();
    void lockFreedWhileWeWaitIsTaken();
    void ourLockKeepsAnotherProcessOutUntilDestroyed();
    void lockOfAKilledHolderIsFree();
    void twoLocksInOneProcessExcludeEachOther();
    void lockInAMissingFolderFailsWithAReason();
    void linkedJobFileIsLockedBesideTheFileASaveReplaces();

private:
    QString JobFile() const { return Folder->filePath(QStringLiteral("tarnwell.INI")); }

    // Replacing the pointer destroys the previous QTemporaryDir, which removes that folder and its
    // contents.
    std::unique_ptr<QTemporaryDir> Folder;
};

void JobFileLockTest::init()
{
    Folder = std::make_unique<QTemporaryDir>();
    QVERIFY(Folder->isValid());
}

void JobFileLockTest::lockFileBesideTheJobFileIsOwnerOnly()
{
    // With no mask, the 0600 checked below has to come from the lock code and not from the
    // environment. The old mask is restored before the first check, since a failing QCOMPARE
    // returns at once.
    const mode_t oldMask = ::umask(0);
    JobFileLock lock(JobFile());
    const JobFileLock::Result result = lock.TryAcquire();
    ::umask(oldMask);
    QCOMPARE(result, JobFileLock::Result::Locked);
    QVERIFY(lock.IsHeld());
    QCOMPARE(lock.LockFilePath(), JobFile() + QStringLiteral(".lock"));
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(lock.LockFilePath()).constData(), &info), 0);
    // The mask 07777 includes the setuid, setgid and sticky bits, so those must be clear too.
    QCOMPARE(int(info.st_mode & 07777), 0600);
    QVERIFY(!QFile::exists(JobFile())); // the job file itself is not touched
}

void JobFileLockTest::anotherProcessesLockMakesUsWaitUntilItLetsGo()
{
    JobFileLock lock(JobFile());
    OtherHolder other(lock.LockFilePath());
    QVERIFY(other.WaitUntilHeld());

    QCOMPARE(lock.TryAcquire(), JobFileLock::Result::Busy);
    QVERIFY(!lock.ErrorString().isEmpty());
    QCOMPARE(lock.Acquire(100ms), JobFileLock::Result::Busy); // the wait is bounded
    QVERIFY(!lock.IsHeld());

    // The same lock object is used again after two Busy results, so a failed try must leave it
    // usable.
    QVERIFY(other.LetGo());
    QCOMPARE(lock.Acquire(LongWait), JobFileLock::Result::Locked);
    QVERIFY(lock.IsHeld());
}

void JobFileLockTest::lockFreedWhileWeWaitIsTaken()
{
    JobFileLock lock(JobFile());
    // This holder lets go by itself after 0.3 seconds, well within LongWait, with no signal from
    // the test.
    OtherHolder other(lock.LockFilePath(), QStringLiteral("sleep 0.3"));
    QVERIFY(other.WaitUntilHeld());
    QCOMPARE(lock.Acquire(LongWait), JobFileLock::Result::Locked);
    QCOMPARE(OtherProcessTries(lock.LockFilePath()), 1);
}

void JobFileLockTest::ourLockKeepsAnotherProcessOutUntilDestroyed()
{
    // Taken from the static function because the last check runs after the lock object is gone.
    const QString lockFile = JobFileLock::LockFilePathFor(JobFile());
    {
        JobFileLock lock(JobFile());
        QCOMPARE(lock.Acquire(LongWait), JobFileLock::Result::Locked);
        QCOMPARE(OtherProcessTries(lockFile), 1);
        lock.Release();
        QCOMPARE(OtherProcessTries(lockFile), 0);
        QCOMPARE(lock.TryAcquire(), JobFileLock::Result::Locked);
        // The scope ends with the lock held again, so the check after it tests the destructor and
        // not Release().
        QCOMPARE(OtherProcessTries(lockFile), 1);
    }
    QCOMPARE(OtherProcessTries(lockFile), 0);
}

void JobFileLockTest::lockOfAKilledHolderIsFree()
{
    JobFileLock lock(JobFile());
    OtherHolder other(lock.LockFilePath());
    QVERIFY(other.WaitUntilHeld());
    QCOMPARE(lock.TryAcquire(), JobFileLock::Result::Busy);
    QVERIFY(other.Die());
    QCOMPARE(lock.Acquire(LongWait), JobFileLock::Result::Locked);
}

void JobFileLockTest::twoLocksInOneProcessExcludeEachOther()
{
    // Locks owned by a whole process, such as fcntl record locks, would let the second object in;
    // here the two must conflict.
    JobFileLock first(JobFile());
    JobFileLock second(JobFile());
    QCOMPARE(first.TryAcquire(), JobFileLock::Result::Locked);
    QCOMPARE(second.TryAcquire(), JobFileLock::Result::Busy);
    first.Release();
    QCOMPARE(second.TryAcquire(), JobFileLock::Result::Locked);
    QCOMPARE(first.TryAcquire(), JobFileLock::Result::Busy);
}

void JobFileLockTest::lockInAMissingFolderFailsWithAReason()
{
    JobFileLock lock(Folder->filePath(QStringLiteral("gone/tarnwell.INI")));
    // Failed, not Busy: waiting cannot help when the folder does not exist.
    QCOMPARE(lock.Acquire(LongWait), JobFileLock::Result::Failed);
    QVERIFY(!lock.IsHeld());
    QVERIFY2(lock.ErrorString().contains(QStringLiteral("gone")), qPrintable(lock.ErrorString()));

    // Braces are needed, as parentheses around QString() would declare a function.
    JobFileLock none{QString()};
    QCOMPARE(none.TryAcquire(), JobFileLock::Result::Failed);
    QVERIFY(!none.ErrorString().isEmpty());
}

void JobFileLockTest::linkedJobFileIsLockedBesideTheFileASaveReplaces()
{
    const QString own = Folder->filePath(QStringLiteral("own.INI"));
    QFile file(own);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // QFile::link takes the target first, so JobFile() is the link and own the real file whose
    // name the lock must follow.
    QVERIFY(QFile::link(own, JobFile()));
    QCOMPARE(JobFileLock::LockFilePathFor(JobFile()), own + QStringLiteral(".lock"));

    // A link into a file of another account: no lock file is made beside that file.
    const QString other = Folder->filePath(QStringLiteral("other.INI"));
    QVERIFY(QFile::link(QStringLiteral("/etc/passwd"), other));
    // Root would own both the link and its target, so the link is given to another id. lchown
    // changes the link itself and leaves the target alone.
    if (::geteuid() == 0)
        QCOMPARE(::lchown(QFile::encodeName(other).constData(), 65534, 65534), 0);
    QCOMPARE(JobFileLock::LockFilePathFor(other), other + QStringLiteral(".lock"));
}

QTEST_GUILESS_MAIN(JobFileLockTest)
#include "tst_JobFileLock.moc"
