#include "platform/CoreDumps.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

class CoreDumpsTest : public QObject {
    Q_OBJECT

private slots:
    void crashLeavesNoCoreFile();
};

// In a child, so that the test process itself stays dumpable for debuggers.
void CoreDumpsTest::crashLeavesNoCoreFile()
{
    // Any core file would land in the child's working folder, not the build tree.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QByteArray path = QFile::encodeName(folder.path());
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        if (chdir(path.constData()) != 0)
            _exit(3);
        rlimit limit {};
        if (!DisableCoreDumps() || getrlimit(RLIMIT_CORE, &limit) != 0 || limit.rlim_cur != 0 || limit.rlim_max != 0)
            _exit(1);
        if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0)
            _exit(2);
        std::signal(SIGABRT, SIG_DFL);
        std::raise(SIGABRT);
        _exit(4);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY2(WIFSIGNALED(status), qPrintable(QStringLiteral("child ended with %1").arg(WEXITSTATUS(status))));
    QCOMPARE(WTERMSIG(status), SIGABRT);
    QVERIFY(!WCOREDUMP(status));
    QVERIFY(QDir(folder.path()).isEmpty());
}

QTEST_GUILESS_MAIN(CoreDumpsTest)
#include "tst_CoreDumps.moc"
