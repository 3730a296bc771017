/*
 * Runs the schedule loop inside the test process and checks the order in which it calls its hooks.
 * RecordingHooks writes each call down as a word and also drives the loop: when the loop says it
 * is ready, the next entry of ReadySteps is raised as a signal, SIGHUP to reload and SIGTERM to
 * stop. RunScheduleLoop returns only when the loop has ended, so the tests look at its result and
 * the recorded words afterwards.
 */
#include "core/CoreEvents.h"
#include "core/ScheduleHooks.h"
#include "core/ScheduleLoop.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>

namespace {

class SilentEvents : public CoreEvents {
public:
    void StatusPosted(int, const QString&) override {}
};

// Every hook as a word, in the order the loop calls them; a signal raised
// when the loop reports ready for the nth time steps it on.
class RecordingHooks : public ScheduleHooks {
public:
    CoreEvents& RunEvents() override { return Events; }
    void JobsLoaded(const JobTable&) override { Calls << QStringLiteral("loaded"); }
    void Idle() override { Calls << QStringLiteral("idle"); }
    void Started() override { Calls << QStringLiteral("started"); }
    void Event(const QString& text) override { Calls << QStringLiteral("event ") + text; }
    void Waiting(const QString& text) override { Calls << QStringLiteral("waiting ") + text; }
    void Ready() override
    {
        Calls << QStringLiteral("ready");
        // value() gives 0 past the end of the list, and 0 raises nothing: a loop that gets as far
        // as ready needs SIGTERM as its last step, or it runs on.
        const int step = ReadySteps.value(Readies++, 0);
        // The zero timer holds the signal back until Ready has returned and events are handled
        // again.
        if (step != 0)
            QTimer::singleShot(0, [step] { ::raise(step); });
    }
    void Reloading() override { Calls << QStringLiteral("reloading"); }
    void Stopping() override { Calls << QStringLiteral("stopping"); }

    QList<int> ReadySteps;
    QStringList Calls;

private:
    SilentEvents Events;
    int Readies = 0;
};

} // namespace

class ScheduleLoopTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void aReloadAndAStopReachTheHooksInTurn();
    void anUnreadableJobFileEndsTheLoopUnlessWaitedFor();
    void aJobFileWaitedForIsTakenUpAtAReload();

private:
    std::unique_ptr<QTemporaryDir> Dir;
    QString JobFile;
};

// Runs before each test function, so each gets a new folder. JobFile is only a path here; nothing
// exists there yet.
void ScheduleLoopTest::init()
{
    Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(Dir->isValid());
    JobFile = Dir->filePath(QStringLiteral("tarnwell.INI"));
    qputenv("TARNWELL_RUNTIME_DIR", QFile::encodeName(Dir->filePath(QStringLiteral("run"))));
}

void ScheduleLoopTest::aReloadAndAStopReachTheHooksInTurn()
{
    RecordingHooks hooks;
    hooks.ReadySteps = {SIGHUP, SIGTERM};
    ScheduleLoopOptions options;
    options.JobFilePath = JobFile;
    QCOMPARE(RunScheduleLoop(hooks, options), 0);
    // A job file that does not exist still counts as loaded. The reload brings no second "loaded"
    // or "started".
    const QStringList expected {QStringLiteral("loaded"), QStringLiteral("idle"), QStringLiteral("started"),
        QStringLiteral("ready"), QStringLiteral("reloading"), QStringLiteral("idle"), QStringLiteral("ready"),
        QStringLiteral("stopping")};
    QCOMPARE(hooks.Calls, expected);
}

void ScheduleLoopTest::anUnreadableJobFileEndsTheLoopUnlessWaitedFor()
{
    // A folder in the job file's place cannot be read.
    QVERIFY(QDir().mkpath(JobFile));
    RecordingHooks hooks;
    ScheduleLoopOptions options;
    options.JobFilePath = JobFile;
    QCOMPARE(RunScheduleLoop(hooks, options), 1);
    // The single event reports the failure; the loop ends before it is loaded or ready.
    QCOMPARE(hooks.Calls.size(), 1);
    QVERIFY2(hooks.Calls[0].startsWith(QStringLiteral("event ")), qPrintable(hooks.Calls[0]));
}

void ScheduleLoopTest::aJobFileWaitedForIsTakenUpAtAReload()
{
    QVERIFY(QDir().mkpath(JobFile));
    RecordingHooks hooks;
    hooks.ReadySteps = {SIGHUP, SIGTERM};
    ScheduleLoopOptions options;
    options.JobFilePath = JobFile;
    options.WaitForJobFile = true;
    // Readable by the time the reload comes.
    QTimer::singleShot(0, [this] { QVERIFY(QDir(JobFile).removeRecursively()); });
    QCOMPARE(RunScheduleLoop(hooks, options), 0);
    QCOMPARE(hooks.Calls.size(), 10);
    QVERIFY2(hooks.Calls[0].startsWith(QStringLiteral("event ")) && hooks.Calls[0].endsWith(QStringLiteral("；等待任务文件可以读取")),
        qPrintable(hooks.Calls[0]));
    // mid(6) cuts off the six characters of "event ", so both hooks must have been given the same
    // text.
    QCOMPARE(hooks.Calls[1], QStringLiteral("waiting ") + hooks.Calls[0].mid(6));
    const QStringList rest {QStringLiteral("ready"), QStringLiteral("reloading"), QStringLiteral("event 任务文件已可读取：") + JobFile,
        QStringLiteral("loaded"), QStringLiteral("idle"), QStringLiteral("started"), QStringLiteral("ready"),
        QStringLiteral("stopping")};
    QCOMPARE(hooks.Calls.mid(2), rest);
}

QTEST_GUILESS_MAIN(ScheduleLoopTest)
#include "tst_ScheduleLoop.moc"
