#include "worker/JobRunLock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t Unprivileged = 65534;

SyncJob Job()
{
    SyncJob job;
    job.Host = QStringLiteral("ftp.example");
    job.RemoteDir = QStringLiteral("/pub");
    job.LocalDir = QStringLiteral("/srv/mirror/");
    job.Port = 21;
    return job;
}

} // namespace

// Root's run locks against another local account that tries to hold them.
class JobRunLockTest : public QObject {
    Q_OBJECT

private slots:
    void anAccountOutsideTheFolderCannotHoldRootsLock();
};

void JobRunLockTest::anAccountOutsideTheFolderCannotHoldRootsLock()
{
    if (::geteuid() != 0)
        QSKIP("needs root: the lock is root's, tried by another account");
    QTemporaryDir base;
    QVERIFY(base.isValid());
    // Everyone may reach the folder's parent, as everyone reaches /run.
    QCOMPARE(::chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
    const QString folder = base.filePath(QStringLiteral("tarnwell"));
    qputenv("TARNWELL_RUNTIME_DIR", QFile::encodeName(folder));
    // The service manager's umask, which leaves files readable by everyone.
    const mode_t oldMask = ::umask(022);

    // A run of root's made the folder and the job's lock file, then ended.
    {
        JobRunLock earlier;
        QVERIFY(earlier.TryTake(Job()));
    }
    struct stat made {};
    const bool madeRead = ::stat(QFile::encodeName(folder).constData(), &made) == 0;

    // Another account tries to take the job's lock and keeps at it.
    int toParent[2];
    int toChild[2];
    QCOMPARE(::pipe(toParent), 0);
    QCOMPARE(::pipe(toChild), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(Unprivileged) != 0 || ::setuid(Unprivileged) != 0)
            ::_exit(3);
        JobRunLock held;
        held.TryTake(Job());
        char done = 0;
        (void)!::write(toParent[1], "x", 1);
        (void)!::read(toChild[0], &done, 1);
        ::_exit(0);
    }
    QVERIFY(child > 0);
    char ready = 0;
    QCOMPARE(::read(toParent[0], &ready, 1), 1);

    JobRunLock root;
    const bool taken = root.TryTake(Job());
    (void)!::write(toChild[1], "x", 1);
    int status = -1;
    QCOMPARE(::waitpid(child, &status, 0), child);
    for (const int end : {toParent[0], toParent[1], toChild[0], toChild[1]})
        ::close(end);
    qunsetenv("TARNWELL_RUNTIME_DIR");
    ::umask(oldMask);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QVERIFY2(taken, "the other account held root's run lock");
    QVERIFY(madeRead);
    QCOMPARE(int(made.st_mode & 07777), getgrnam("tarnwell") != nullptr ? 02770 : 0700);
}

QTEST_GUILESS_MAIN(JobRunLockTest)
#include "tst_JobRunLock.moc"
