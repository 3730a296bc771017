// The self-updater: the switches, the hand-over to a new program that waits
// for the old one (ending it only when it is the old program), and the
// replacement of the old file in one step.

#include "ProbeLog.h"
#include "ReadOnlyFolder.h"
#include "ReleaseFiles.h"
#include "support/TestFiles.h"
#include "update/CSelfUpdater.h"
#include "update/PrivateTempFolder.h"
#include "update/ReplaceRun.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using Mode = CSelfUpdater::RunMode;
// Qt's meta-type system must know the enum before it can serve as the type of a test data column,
// as the "mode" column below does.
Q_DECLARE_METATYPE(CSelfUpdater::RunMode)

class CSelfUpdaterTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs this before each test function, and before each row of a data-driven one, so
    // the log and both program files start fresh every time.
    void init();
    void switchesChooseTheRunMode_data();
    void switchesChooseTheRunMode();
    void restartSwitchAloneEndsAtOnce();
    void aProcessThatIsNotTheOldProgramIsNeverEnded();
    void theNewProgramWaitsForTheOldOneToEnd();
    void theNewProgramEndsTheOldOneAtItsPollLimit();
    void aFolderThatCannotBeWrittenLeavesTheOldProgramIntact();
    void replacementThroughALinkReplacesTheFileItNames();
    void onlyAPrivateDownloadFolderIsRemovedAfterward_data();
    void onlyAPrivateDownloadFolderIsRemovedAfterward();

private:
    // The old program at Target, started and up.
    bool StartOld(QProcess& old, int lingerMs);
    // The new program in replace mode over Target.
    bool StartNew(QProcess& fresh, qint64 oldPid, int pollLimit);
    // The start of the old program counts too: a run that replaces Target and opens it again
    // leaves two entries for the same path.
    QList<QJsonObject> StartsAt(const QString& program) const;

    QTemporaryDir Work;
    // Both the old and the new program write to this one file, whose path they get through
    // TARNWELL_PROBE_LOG. It is how a test learns what happened inside processes it did not start
    // itself.
    QString Log;
    QString Target;
    QString NewProgram;
    QByteArray OldBytes;
    QByteArray NewBytes;
};

namespace {

// An upper bound for a hung process. The waits return as soon as the event occurs, so a passing
// run does not spend this time.
constexpr int ProcessWaitMs = 30000;

// Follows links, as stat does. A failed stat gives 0, which cannot be mistaken for the 0750 the
// tests expect. The mask keeps the permission bits with set-user-ID, set-group-ID and sticky, and
// drops the file type.
mode_t FileMode(const QString& path)
{
    struct stat state {};
    return ::stat(QFile::encodeName(path).constData(), &state) == 0 ? state.st_mode & 07777 : 0;
}

} // namespace

void CSelfUpdaterTest::initTestCase()
{
    QVERIFY(Work.isValid());
    Log = Work.filePath(QStringLiteral("probe.log"));
    OldBytes = ReleaseFiles::ProbeWithVersion(1, 2, 0, 0);
    // The higher version and the 64 extra bytes make the content differ from OldBytes, so
    // comparing the bytes at Target tells which program stands there.
    NewBytes = ReleaseFiles::ProbeWithVersion(9, 1, 0, 0) + TestFiles::Pattern(64);
    QVERIFY(!OldBytes.isEmpty());
}

void CSelfUpdaterTest::init()
{
    QFile::remove(Log);
    // The test's own name is part of the path, so the folder listings further down see the files
    // of one test function and not the leftovers of another.
    Target = Work.filePath(QStringLiteral("opt/%1/tarnwell").arg(QLatin1String(QTest::currentTestFunction())));
    NewProgram = Work.filePath(QStringLiteral("download/%1/UpFile3.EXE").arg(QLatin1String(QTest::currentTestFunction())));
    QVERIFY(ReleaseFiles::WriteProgram(Target, OldBytes));
    // 0750 is set outright, whatever the umask gave. The replacement has to carry it over from the
    // old file, and the later FileMode checks look for exactly this value.
    QCOMPARE(::chmod(QFile::encodeName(Target).constData(), 0750), 0);
    QVERIFY(ReleaseFiles::WriteProgram(NewProgram, NewBytes));
}

// True once the process runs and its first log entry has appeared. waitForStarted alone would not
// show that the program's own code had been reached before the new program is let loose on it.
bool CSelfUpdaterTest::StartOld(QProcess& old, int lingerMs)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TARNWELL_PROBE_LOG"), Log);
    environment.insert(QStringLiteral("TARNWELL_PROBE_LINGER_MS"), QString::number(lingerMs));
    old.setProcessEnvironment(environment);
    old.start(Target, {});
    return old.waitForStarted(ProcessWaitMs) && !ProbeLog::WaitFor(Log, QStringLiteral("program")).isEmpty();
}

// Returns as soon as the process has started. Unlike StartOld it does not wait for a log entry;
// the callers wait for the process to finish and read the log then.
bool CSelfUpdaterTest::StartNew(QProcess& fresh, qint64 oldPid, int pollLimit)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TARNWELL_PROBE_LOG"), Log);
    environment.insert(QStringLiteral("TARNWELL_PROBE_REPLACE"), QStringLiteral("1"));
    environment.insert(QStringLiteral("TARNWELL_PROBE_POLL_LIMIT"), QString::number(pollLimit));
    // With an id of 0 the variable is not added, so the new program is told of no predecessor to
    // wait for.
    if (oldPid > 0)
        environment.insert(QStringLiteral("TARNWELL_OLD_PID"), QString::number(oldPid));
    fresh.setProcessEnvironment(environment);
    fresh.start(NewProgram, {QStringLiteral("-u"), Target});
    return fresh.waitForStarted(ProcessWaitMs);
}

QList<QJsonObject> CSelfUpdaterTest::StartsAt(const QString& program) const
{
    QList<QJsonObject> starts;
    for (const QJsonObject& entry : ProbeLog::Read(Log)) {
        // An exact text comparison: the path must be spelled as the probe logs it, or the start is
        // not counted.
        if (entry.value(QStringLiteral("program")).toString() == program)
            starts.append(entry);
    }
    return starts;
}

void CSelfUpdaterTest::switchesChooseTheRunMode_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<QString>("target");
    const QString program = QStringLiteral("/opt/tarnwell/tarnwell");
    QTest::newRow("no arguments") << QStringList{program} << CSelfUpdater::NormalStart << "";
    QTest::newRow("-u and a path") << QStringList{program, QStringLiteral("-u"), QStringLiteral("/opt/old/tarnwell")} << CSelfUpdater::ReplaceMode << "/opt/old/tarnwell";
    QTest::newRow("-U in upper case") << QStringList{program, QStringLiteral("-U"), QStringLiteral("/a b/t")} << CSelfUpdater::ReplaceMode << "/a b/t";
    QTest::newRow("-u without a path") << QStringList{program, QStringLiteral("-u")} << CSelfUpdater::NormalStart << "";
    QTest::newRow("a path before -u") << QStringList{program, QStringLiteral("/x"), QStringLiteral("-u"), QStringLiteral("/y")} << CSelfUpdater::NormalStart << "";
    // The restart switch counts only when it is the sole argument. Here a path follows it, so the
    // start is a normal one; the lone switch has its own test below.
    QTest::newRow("-r with more") << QStringList{program, QStringLiteral("-r"), QStringLiteral("/x")} << CSelfUpdater::NormalStart << "";
    QTest::newRow("not a switch") << QStringList{program, QStringLiteral("hello")} << CSelfUpdater::NormalStart << "";
    // With the program at index 0 and the 19 fillers at 1 to 19, the switch lands at index 20 and
    // its path at 21.
    QTest::newRow("-u beyond the twentieth argument")
        << (QStringList{program} + QStringList(19, QStringLiteral("x")) + QStringList{QStringLiteral("-u"), QStringLiteral("/y")}) << CSelfUpdater::NormalStart << "";
}

void CSelfUpdaterTest::switchesChooseTheRunMode()
{
    QFETCH(QStringList, arguments);
    QFETCH(Mode, mode);
    QFETCH(QString, target);
    CSelfUpdater updater(Target);
    QCOMPARE(updater.ParseUpdateSwitches(arguments), mode);
    QCOMPARE(updater.TargetPath(), target);
    QVERIFY(!updater.HoldsOldProcess());
}

void CSelfUpdaterTest::restartSwitchAloneEndsAtOnce()
{
    CSelfUpdater updater(Target);
    QCOMPARE(updater.ParseUpdateSwitches({QStringLiteral("/opt/tarnwell/tarnwell"), QStringLiteral("-R")}), CSelfUpdater::EndNow);
    QCOMPARE(updater.TargetPath(), QString());
    QCOMPARE(TestFiles::Read(Target), OldBytes);
}

void CSelfUpdaterTest::aProcessThatIsNotTheOldProgramIsNeverEnded()
{
    // A process id handed over that names another program: a reused id, or a lie.
    QProcess other;
    // Sleeps far longer than the checks below take, so if it is gone by then, something ended it.
    other.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    QVERIFY(other.waitForStarted(ProcessWaitMs));
    qputenv("TARNWELL_OLD_PID", QByteArray::number(other.processId()));
    CSelfUpdater updater(NewProgram);
    // Keeps the test short should the updater wait for the process after all.
    updater.SetPollLimit(1);
    QCOMPARE(updater.ParseUpdateSwitches({NewProgram, QStringLiteral("-u"), Target}), CSelfUpdater::ReplaceMode);
    // Parsing takes the id out of the environment, so programs started later do not inherit it.
    QVERIFY(!qEnvironmentVariableIsSet("TARNWELL_OLD_PID"));
    QVERIFY(!updater.HoldsOldProcess());
    // With no old process held there is nothing to wait for, and that counts as success: the
    // replacement may go ahead.
    QVERIFY(updater.WaitForOldProcess());
    // False means the 300 ms passed without an exit. This gives a signal sent by mistake time to
    // show its effect before the state is read.
    QVERIFY(!other.waitForFinished(300));
    QCOMPARE(other.state(), QProcess::Running);
    // Ended and waited for here, so that the QProcess is not destroyed while its process still
    // runs.
    other.kill();
    other.waitForFinished(ProcessWaitMs);
}

void CSelfUpdaterTest::theNewProgramWaitsForTheOldOneToEnd()
{
    QProcess old;
    QVERIFY(StartOld(old, 2500));
    QProcess fresh;
    // The old program lingers 2500 ms, and the limit of 60 polls is meant to outlast that, so the
    // wait ends with the old program's own exit and not at the limit.
    QVERIFY(StartNew(fresh, old.processId(), 60));
    QVERIFY(fresh.waitForFinished(ProcessWaitMs));
    QCOMPARE(fresh.exitCode(), 0);
    QCOMPARE(ProbeLog::WaitFor(Log, QStringLiteral("holds_old_process")).value(QStringLiteral("holds_old_process")).toBool(), true);
    // The old one ended by itself, before the copy.
    QVERIFY(old.waitForFinished(0) || old.state() == QProcess::NotRunning);
    // A program ended by a signal would report CrashExit; a normal exit with code 0 shows that it
    // was left to finish.
    QCOMPARE(old.exitStatus(), QProcess::NormalExit);
    QCOMPARE(old.exitCode(), 0);
    const QJsonObject done = ProbeLog::WaitFor(Log, QStringLiteral("replaced"));
    QVERIFY(done.value(QStringLiteral("replaced")).toBool());
    QVERIFY(done.value(QStringLiteral("target_started")).toBool());
    QCOMPARE(TestFiles::Read(Target), NewBytes);
    QCOMPARE(FileMode(Target), mode_t(0750));
    // Hidden files are listed as well, so a temporary file left beside the target by the
    // replacement would fail the check.
    QCOMPARE(QDir(QFileInfo(Target).path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("tarnwell")});
    // The program opened at its old place is the new version, started without switches.
    QDeadlineTimer deadline(ProcessWaitMs);
    // The reopened program is a child of the new one, not of this test, so no QProcess can wait
    // for it. The log is polled until its second entry for Target appears, the first being that of
    // the old program.
    while (StartsAt(Target).size() < 2 && !deadline.hasExpired())
        QTest::qWait(20);
    const QList<QJsonObject> starts = StartsAt(Target);
    QCOMPARE(starts.size(), 2);
    // A switch passed on here would send the reopened program into replace mode again.
    QCOMPARE(starts.last().value(QStringLiteral("args")).toVariant().toStringList(), QStringList());
    QCOMPARE(starts.last().value(QStringLiteral("old_pid")).toString(), QString());
}

void CSelfUpdaterTest::theNewProgramEndsTheOldOneAtItsPollLimit()
{
    QProcess old;
    // The linger of 120 s is four times ProcessWaitMs, so the old program cannot end by itself
    // within the waits below.
    QVERIFY(StartOld(old, 120000));
    QProcess fresh;
    QVERIFY(StartNew(fresh, old.processId(), 2));
    QVERIFY(fresh.waitForFinished(ProcessWaitMs));
    QCOMPARE(fresh.exitCode(), 0);
    QVERIFY(old.waitForFinished(ProcessWaitMs));
    // On Unix this status means death by a signal, which tells being ended from an ordinary exit.
    QCOMPARE(old.exitStatus(), QProcess::CrashExit);
    QCOMPARE(TestFiles::Read(Target), NewBytes);
    QCOMPARE(FileMode(Target), mode_t(0750));
}

void CSelfUpdaterTest::aFolderThatCannotBeWrittenLeavesTheOldProgramIntact()
{
    const ReadOnlyFolder locked(QFileInfo(Target).path());
    // Permission bits do not hold back every account, root for one. There the folder stays
    // writable and the test would prove nothing.
    if (!locked.IsReadOnly())
        QSKIP("the folder cannot be made read-only for this account");
    QProcess fresh;
    QVERIFY(StartNew(fresh, 0, 1));
    QVERIFY(fresh.waitForFinished(ProcessWaitMs));
    QVERIFY(fresh.exitCode() != 0);
    const QJsonObject done = ProbeLog::WaitFor(Log, QStringLiteral("replaced"));
    // The default of true makes a missing value fail the check instead of passing for false.
    QCOMPARE(done.value(QStringLiteral("replaced")).toBool(true), false);
    QCOMPARE(done.value(QStringLiteral("result")).toInt(), int(ReplaceOutcome::Result::FolderNotWritable));
    QVERIFY(!done.value(QStringLiteral("reason")).toString().isEmpty());
    QCOMPARE(done.value(QStringLiteral("target_started")).toBool(true), false);
    QCOMPARE(TestFiles::Read(Target), OldBytes);
    QCOMPARE(FileMode(Target), mode_t(0750));
    QCOMPARE(QDir(QFileInfo(Target).path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("tarnwell")});
    // The old program is not started in this test, so any entry would mean that the new one opened
    // Target despite the failure.
    QCOMPARE(StartsAt(Target).size(), 0);
}

void CSelfUpdaterTest::replacementThroughALinkReplacesTheFileItNames()
{
    const QString link = Work.filePath(QStringLiteral("bin-link"));
    QVERIFY(QFile::link(Target, link));
    // 3 MiB and 17 bytes, 3145745 in all: large enough to need many blocks, with a last one that
    // is not full.
    const QByteArray large = TestFiles::Pattern(3 * 1024 * 1024 + 17);
    const QString source = Work.filePath(QStringLiteral("large"));
    QVERIFY(TestFiles::Write(source, large));
    const ReplaceOutcome outcome = ReplaceFileWith(source, link);
    QVERIFY2(outcome.Replaced(), qPrintable(outcome.Reason));
    // A rename onto the link's own path would have put a plain file in its place. The link must
    // survive and still lead to Target.
    QCOMPARE(QFileInfo(link).symLinkTarget(), Target);
    QCOMPARE(TestFiles::Read(Target), large);
    QCOMPARE(FileMode(Target), mode_t(0750));
}

void CSelfUpdaterTest::onlyAPrivateDownloadFolderIsRemovedAfterward_data()
{
    QTest::addColumn<QString>("folder"); // under the temporary folder
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("more"); // another file beside the download
    QTest::addColumn<bool>("fileGoes");
    QTest::addColumn<bool>("folderGoes");
    // The rows vary one condition at a time. The file goes when its folder has the expected name,
    // lies directly in the temporary folder and is closed to others (0700); the folder goes with
    // it only if nothing else is left inside.
    QTest::newRow("the download's private folder") << "tarnwell-update-a1B2c3" << 0700 << false << true << true;
    QTest::newRow("with another file in it") << "tarnwell-update-a1B2c3" << 0700 << true << true << false;
    QTest::newRow("open to others") << "tarnwell-update-a1B2c3" << 0755 << false << false << false;
    QTest::newRow("of another name") << "downloads" << 0700 << false << false << false;
    QTest::newRow("deeper down") << "x/tarnwell-update-a1B2c3" << 0700 << false << false << false;
}

void CSelfUpdaterTest::onlyAPrivateDownloadFolderIsRemovedAfterward()
{
    QFETCH(QString, folder);
    QFETCH(int, mode);
    QFETCH(bool, more);
    QFETCH(bool, fileGoes);
    QFETCH(bool, folderGoes);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QByteArray oldTemp = qgetenv("TMPDIR");
    // QDir::tempPath reads TMPDIR on Unix, so the test's own folder now counts as the temporary
    // folder and the real one is not touched.
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    // A failing QVERIFY returns from the function at once; the guard puts the saved value back on
    // that way out too. Declared after temp, it runs before that folder is deleted.
    const auto restore = qScopeGuard([&oldTemp] { qputenv("TMPDIR", oldTemp); });
    const QString path = temp.filePath(folder);
    const QString program = path + QStringLiteral("/UpFile3.EXE");
    QVERIFY(QDir().mkpath(path));
    QVERIFY(TestFiles::Write(program, "new program"));
    if (more)
        QVERIFY(TestFiles::Write(path + QStringLiteral("/other"), "not ours"));
    // Set last and outright, since the mode mkpath gives depends on the umask.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    PrivateTempFolder::RemoveDownloaded(program);
    QCOMPARE(!QFile::exists(program), fileGoes);
    QCOMPARE(!QFileInfo::exists(path), folderGoes);
    if (more)
        QVERIFY(QFile::exists(path + QStringLiteral("/other")));
}

QTEST_GUILESS_MAIN(CSelfUpdaterTest)
#include "tst_CSelfUpdater.moc"
