/*
 * Checks that one program at a time counts as the first over a folder. A lock between processes
 * needs real ones, so this executable also plays the other starts: main sends a call with a mode
 * and a folder to RunHelper, whose exit status tells which role it got. The test process is the
 * first instance in some tests and a later one in others.
 */
#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QTextStream>
#include <QThread>

#include <cstring>

namespace {

const QString Name = QStringLiteral("Tarnwell v");

// Exit statuses of the helper process that plays a later start.
constexpr int HelperWasSecond = 3;
// Both values differ from 0 and 1, so an ordinary success or failure is not taken for an answer.
constexpr int HelperWasFirst = 4;

// Run as a helper: one start of the program over the given folder.
int RunHelper(const QString& mode, const QString& folder)
{
    SingleInstance instance(Name, folder);
    const bool first = instance.CheckSingleInstance();
    // Only a first instance holds; with "--hold" a later one falls through and reports its role at
    // once.
    if (mode == QLatin1String("--hold") && first) {
        // Holds the lock until killed.
        QTextStream(stdout) << "holding" << Qt::endl;
        // Sleeping without an event loop keeps the lock but leaves requests from other starts
        // unanswered.
        for (;;)
            QThread::sleep(1);
    }
    return first ? HelperWasFirst : HelperWasSecond;
}

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

private slots:
    void aSecondStartShowsTheFirstAndEnds();
    void aStartAfterTheFirstEndedIsFirstAgain();
    void aLockLeftByAKilledProcessDoesNotCount();
    void aSecondStartWithNoAnswerEndsSilently();

private:
    QProcess* StartHelper(const QString& mode, const QString& folder);
};

QProcess* SingleInstanceTest::StartHelper(const QString& mode, const QString& folder)
{
    // The test object owns the process, so helpers live until the test program ends unless a test
    // stops them sooner.
    auto* process = new QProcess(this);
    process->setProgram(QCoreApplication::applicationFilePath());
    process->setArguments({mode, folder});
    process->start();
    return process;
}

void SingleInstanceTest::aSecondStartShowsTheFirstAndEnds()
{
    // Declared before the instance, so the folder is removed only after the instance has let go of
    // it.
    QTemporaryDir folder;
    SingleInstance first(Name, folder.path());
    QVERIFY(first.CheckSingleInstance());
    QSignalSpy shown(&first, &SingleInstance::ShowRequested);
    QProcess* second = StartHelper(QStringLiteral("--start"), folder.path());
    // This macro keeps the event loop going while it waits. The first instance lives in this
    // thread and needs that to take the request; a blocking waitForFinished would keep it from
    // answering.
    QTRY_VERIFY_WITH_TIMEOUT(second->state() == QProcess::NotRunning, 20'000);
    QCOMPARE(second->exitCode(), HelperWasSecond);
    QCOMPARE(shown.count(), 1);
}

void SingleInstanceTest::aStartAfterTheFirstEndedIsFirstAgain()
{
    QTemporaryDir folder;
    {
        // The inner block ends the first instance before the helper starts.
        SingleInstance first(Name, folder.path());
        QVERIFY(first.CheckSingleInstance());
    }
    QProcess* next = StartHelper(QStringLiteral("--start"), folder.path());
    // A blocking wait will do here, as no instance in this process has to answer.
    QVERIFY(next->waitForFinished(20'000));
    QCOMPARE(next->exitCode(), HelperWasFirst);
}

void SingleInstanceTest::aLockLeftByAKilledProcessDoesNotCount()
{
    QTemporaryDir folder;
    QProcess* holder = StartHelper(QStringLiteral("--hold"), folder.path());
    // The helper prints its line after taking the lock, so the kill below hits a process that
    // really holds it.
    QVERIFY(holder->waitForReadyRead(20'000));
    // SIGKILL leaves no time for destructors, so the lock is not given back in the regular way.
    holder->kill();
    QVERIFY(holder->waitForFinished(20'000));
    SingleInstance next(Name, folder.path());
    QVERIFY(next.CheckSingleInstance());
    // The new first instance must also be reachable, not just hold the lock, so a further start is
    // tried against it.
    QSignalSpy shown(&next, &SingleInstance::ShowRequested);
    QProcess* second = StartHelper(QStringLiteral("--start"), folder.path());
    QTRY_VERIFY_WITH_TIMEOUT(second->state() == QProcess::NotRunning, 20'000);
    QCOMPARE(second->exitCode(), HelperWasSecond);
    QCOMPARE(shown.count(), 1);
}

void SingleInstanceTest::aSecondStartWithNoAnswerEndsSilently()
{
    QTemporaryDir folder;
    QProcess* holder = StartHelper(QStringLiteral("--hold"), folder.path());
    QVERIFY(holder->waitForReadyRead(20'000));
    // The holder listens but never answers, like a first instance still starting.
    SingleInstance second(Name, folder.path());
    QVERIFY(!second.CheckSingleInstance());
    // With no answer the call has to come back with false and not wait for ever.
    QVERIFY(!second.ActivateFirstInstance());
    holder->kill();
    QVERIFY(holder->waitForFinished(20'000));
}

int main(int argc, char* argv[])
{
    // Three arguments with a leading "--" mark a helper call. Qt Test's own options begin with a
    // single dash, so "-o file" still reaches the tests.
    if (argc == 3 && std::strncmp(argv[1], "--", 2) == 0) {
        QCoreApplication application(argc, argv);
        return RunHelper(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication application(argc, argv);
    SingleInstanceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_SingleInstance.moc"
