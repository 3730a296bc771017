// The self-update of the real tarnwell, as a user meets it: a running window
// told by the local update server that a newer signed build exists downloads
// it, hands over with "-u" and ends; the new program replaces the old file
// and starts there as the new version. A build signed with another key
// changes nothing and the old window keeps running.

#include "ReleaseFiles.h"
#include "UpdateTestServer.h"
#include "support/TestFiles.h"
#include "update/PackVersion.h"
#include "update/VersionRecord.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// The limit for each single wait, in milliseconds; a test with several waits can take longer in
// all.
constexpr int WaitMs = 90000;
// Has to match the version built into the program under test; the first test compares the two.
const quint32 OldVersion = PackVersion(1, 2, 0, 0);
// The same version is written as 9.0 in Answer and as four parts in initTestCase, so the three
// change together.
const quint32 NewVersion = PackVersion(9, 0, 0, 0);

// The server's answer that offers version 9.0. The {base} marks are handed to SetAnswer as they
// stand; for "tarnwell-9" the file element reads {base}/files/tarnwell-9.
QString Answer(const QString& file)
{
    return QStringLiteral("<?xml version=\"1.0\"?><root><version>9.0</version><update>{base}/news</update>"
                          "<UpdateFile>{base}/files/")
        + file + QStringLiteral("</UpdateFile></root>");
}

mode_t FileMode(const QString& path)
{
    // The mask drops the file type and keeps the permission bits: 0100750 becomes 0750. A file
    // that cannot be read gives 0, which no test expects as a mode.
    struct stat state {};
    return ::stat(QFile::encodeName(path).constData(), &state) == 0 ? state.st_mode & 07777 : 0;
}

// The processes that run program, found by their executable.
QList<pid_t> ProcessesOf(const QString& program)
{
    QList<pid_t> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        // Folders such as "sys" or "self" do not convert to a number and are passed over.
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        // The kernel gives the resolved path, so program must be absolute and free of links. It
        // adds " (deleted)" once the file is gone or replaced, so a process still running the
        // replaced file does not match; nor does one that has ended but is not yet reaped.
        if (number && QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(entry)) == program)
            found.append(pid);
    }
    return found;
}

// Asks done at once and then about every 50 ms, so a condition that already holds costs no wait.
// The deadline is looked at only after a failed try. No event loop runs in between.
bool WaitUntil(const std::function<bool()>& done, int waitMs = WaitMs)
{
    const QDeadlineTimer deadline(waitMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

// Ends a process that this test adopted (it is the subreaper) and reaps it.
bool EndAdopted(pid_t pid)
{
    if (::kill(pid, SIGTERM) != 0)
        return false;
    return WaitUntil([pid] {
        int status = 0;
        // With WNOHANG the call gives 0 while the process still runs, and the pid once it is
        // reaped. For a process that is not a child of this one it gives -1, and the wait runs to
        // its limit.
        return ::waitpid(pid, &status, WNOHANG) == pid;
    });
}

} // namespace

// Runs the built program in separate processes and judges it from outside: by the requests the
// server saw, the files on disk and the process list. The server, the two signed builds and the
// settings are made once and shared; the install and temporary folders are new for each test.
class SelfUpdateTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void tarnwellCarriesItsVersionRecord();
    void aRunningWindowReplacesItselfWithTheNewerSignedBuild();
    void aBuildSignedWithAnotherKeyChangesNothing();
    void theRestartStepEndsWithoutADisplay();

private:
    QProcessEnvironment Environment() const;
    QList<QJsonObject> Requests(const QString& method) const;
    QString ClientOf(const QJsonObject& request) const;

    UpdateTestServer Server;
    QTemporaryDir Work;
    QByteArray OldBytes;
    QString Install;
    QString Temp;
    // The server keeps the requests of all tests; those before this index belong to earlier ones.
    qsizetype Seen = 0;
};

void SelfUpdateTest::initTestCase()
{
    QVERIFY(Work.isValid());
    QVERIFY2(Server.Start(), qPrintable(Server.ErrorText()));
    // The new program is started by the old one, which ends first: this test adopts it.
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

    OldBytes = TestFiles::Read(QStringLiteral(TARNWELL_PROGRAM));
    // The new version is the old program with another version record, so both run the same code
    // and differ in what they report.
    const qsizetype record = FindVersionRecord(OldBytes);
    QVERIFY(record >= 0);
    QByteArray newBytes = OldBytes;
    // The record is exchanged in place for one of the same size. Nothing behind it moves, which an
    // executable with fixed offsets needs to stay runnable.
    newBytes.replace(record, VersionRecordSize, MakeVersionRecord(9, 0, 0, 0));
    const QString key = Work.filePath(QStringLiteral("publisher.pem"));
    const QByteArray publicKey = ReleaseFiles::MakeKey(key);
    QCOMPARE(publicKey.size(), 32);
    // The public half of this key is checked for its size and then dropped. The settings name only
    // the first key, so the program has no reason to accept what this one signs.
    const QString otherKey = Work.filePath(QStringLiteral("other.pem"));
    QCOMPARE(ReleaseFiles::MakeKey(otherKey).size(), 32);
    QVERIFY(ReleaseFiles::WriteProgram(Server.FilesFolder() + QStringLiteral("/tarnwell-9"), newBytes, key));
    QVERIFY(ReleaseFiles::WriteProgram(Server.FilesFolder() + QStringLiteral("/tarnwell-other"), newBytes, otherKey));

    // The path lies under the folder that Environment sets as XDG_CONFIG_HOME, which is how the
    // started programs come to read these settings.
    QSettings settings(Work.filePath(QStringLiteral("config/Bellwick Inc/tarnwell.ini")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("Settings/UpdateServer"), Server.Address());
    settings.setValue(QStringLiteral("Settings/UpdatePublicKey"), QString::fromLatin1(publicKey.toBase64()));
    settings.setValue(QStringLiteral("Settings/UpdateTimeout"), 30);
    // Writes the file now, before a program is started, and lets the next line see a failure to
    // write.
    settings.sync();
    QCOMPARE(settings.status(), QSettings::NoError);
}

void SelfUpdateTest::init()
{
    // Folders named after the test function give each test its own install path, so
    // ProcessesOf(Install) does not find programs of another test.
    const QString name = QLatin1String(QTest::currentTestFunction());
    Install = Work.filePath(name + QStringLiteral("/opt/tarnwell/tarnwell"));
    Temp = Work.filePath(name + QStringLiteral("/tmp"));
    QVERIFY(QDir().mkpath(Temp));
    QVERIFY(QDir().mkpath(Work.filePath(name + QStringLiteral("/run"))));
    // The runtime folder is expected to be open to its owner alone, with mode 0700.
    QVERIFY(QFile::setPermissions(Work.filePath(name + QStringLiteral("/run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(ReleaseFiles::WriteProgram(Install, OldBytes));
    // A mode set on purpose, so that the update test can tell whether the replaced file keeps it.
    QCOMPARE(::chmod(QFile::encodeName(Install).constData(), 0750), 0);
    Seen = Server.Requests().size();
}

void SelfUpdateTest::cleanup()
{
    // Whatever still runs from this test's folders is ended; what ended is reaped.
    for (const pid_t pid : ProcessesOf(Install))
        EndAdopted(pid);
    // Reaping any child is possible here because the test function has returned and its QProcess
    // is gone with it; earlier this could take away an exit status that QProcess waits for. The
    // loop ends at 0, when children still run, or at -1, when there are none.
    int status = 0;
    while (::waitpid(-1, &status, WNOHANG) > 0) {
    }
}

QProcessEnvironment SelfUpdateTest::Environment() const
{
    const QString name = QLatin1String(QTest::currentTestFunction());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), Work.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), Work.filePath(name + QStringLiteral("/run")));
    // Downloads land in this test's own folder, so an empty Temp shows that they were cleared
    // away.
    environment.insert(QStringLiteral("TMPDIR"), Temp);
    // A value in the environment of whoever runs the tests must not reach the program.
    environment.remove(QStringLiteral("TARNWELL_OLD_PID"));
    return environment;
}

QList<QJsonObject> SelfUpdateTest::Requests(const QString& method) const
{
    QList<QJsonObject> requests;
    // Only requests that came after init are looked at, in the order the server lists them.
    for (const QJsonObject& request : Server.Requests().mid(Seen)) {
        if (request.value(QStringLiteral("method")).toString() == method)
            requests.append(request);
    }
    return requests;
}

QString SelfUpdateTest::ClientOf(const QJsonObject& request) const
{
    const QString body = request.value(QStringLiteral("body")).toString();
    // 6 is the length of the opening tag. In "a<clnt>0900</clnt>" the tag is at 1, the text starts
    // at 7 and the closing tag is at 11, so four characters are returned. Both tags are expected
    // to be there.
    const qsizetype from = body.indexOf(QStringLiteral("<clnt>")) + 6;
    return body.mid(from, body.indexOf(QStringLiteral("</clnt>")) - from);
}

void SelfUpdateTest::tarnwellCarriesItsVersionRecord()
{
    QCOMPARE(ReadVersionRecord(QStringLiteral(TARNWELL_PROGRAM)), OldVersion);
}

void SelfUpdateTest::aRunningWindowReplacesItselfWithTheNewerSignedBuild()
{
    QVERIFY(Server.SetAnswer(200, Answer(QStringLiteral("tarnwell-9"))));
    QProcess old;
    old.setProcessEnvironment(Environment());
    old.setProcessChannelMode(QProcess::ForwardedChannels);
    old.start(Install, {});
    QVERIFY(old.waitForStarted(WaitMs));
    // It leaves through its exit command once the new program runs.
    QVERIFY(old.waitForFinished(WaitMs));
    QCOMPARE(old.exitStatus(), QProcess::NormalExit);
    QCOMPARE(old.exitCode(), 0);
    const QList<QJsonObject> firstChecks = Requests(QStringLiteral("POST"));
    QVERIFY(!firstChecks.isEmpty());
    QVERIFY(ClientOf(firstChecks.at(0)).startsWith(QStringLiteral("01020000-0000-1003-")));
    QCOMPARE(Requests(QStringLiteral("GET")).size(), 1);
    QCOMPARE(Requests(QStringLiteral("GET")).at(0).value(QStringLiteral("path")).toString(), QStringLiteral("/files/tarnwell-9"));

    // The new version at the old place asks the server as itself.
    QVERIFY(WaitUntil([this] {
        const QList<QJsonObject> checks = Requests(QStringLiteral("POST"));
        // The old program's check is in the list as well, so one match among all of them is
        // enough. The new process was not started by this test's QProcess; its request is the sign
        // that it is up.
        return std::any_of(checks.begin(), checks.end(),
            [this](const QJsonObject& check) { return ClientOf(check).startsWith(QStringLiteral("09000000-")); });
    }));
    QCOMPARE(ReadVersionRecord(Install), NewVersion);
    // Compared with the file as the server offers it, which was written with the signing key, and
    // not with the bytes before signing.
    QCOMPARE(TestFiles::Read(Install), TestFiles::Read(Server.FilesFolder() + QStringLiteral("/tarnwell-9")));
    QCOMPARE(FileMode(Install), mode_t(0750));
    // The downloaded program and its private folder are gone.
    QVERIFY2(WaitUntil([this] { return QDir(Temp).isEmpty(); }), qPrintable(QDir(Temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u' ')));
    // No copy is left beside it; the job file's lock is the window's own.
    QStringList beside = QDir(QFileInfo(Install).path()).entryList(QDir::Files | QDir::Hidden);
    beside.removeIf([](const QString& name) { return name.startsWith(QStringLiteral("tarnwell.INI")); });
    QCOMPARE(beside, QStringList{QStringLiteral("tarnwell")});
    // The old process was waited for above, so the one left is the new program. It became a child
    // of this test when its parent ended, which is what lets EndAdopted reap it.
    const QList<pid_t> running = ProcessesOf(Install);
    QCOMPARE(running.size(), 1);
    QVERIFY(EndAdopted(running.at(0)));
}

void SelfUpdateTest::aBuildSignedWithAnotherKeyChangesNothing()
{
    QVERIFY(Server.SetAnswer(200, Answer(QStringLiteral("tarnwell-other"))));
    QProcess old;
    old.setProcessEnvironment(Environment());
    old.setProcessChannelMode(QProcess::ForwardedChannels);
    old.start(Install, {});
    QVERIFY(old.waitForStarted(WaitMs));
    // The download has to be asked for first: Temp is empty from the start, so the wait for an
    // empty folder would otherwise succeed before anything had happened.
    QVERIFY(WaitUntil([this] { return !Requests(QStringLiteral("GET")).isEmpty(); }));
    // The download's private folder goes once the file has been refused.
    QVERIFY(WaitUntil([this] { return QDir(Temp).isEmpty(); }));
    QCOMPARE(old.state(), QProcess::Running);
    // This sends SIGTERM. A normal exit with code 0 means that the program handles the signal and
    // ends by itself; killed by it, the process would be reported as crashed.
    old.terminate();
    QVERIFY(old.waitForFinished(WaitMs));
    QCOMPARE(old.exitStatus(), QProcess::NormalExit);
    QCOMPARE(old.exitCode(), 0);
    QCOMPARE(TestFiles::Read(Install), OldBytes);
    // A single check means that no second program came up and asked the server.
    QCOMPARE(Requests(QStringLiteral("POST")).size(), 1);
    QCOMPARE(ProcessesOf(Install).size(), 0);
}

void SelfUpdateTest::theRestartStepEndsWithoutADisplay()
{
    // A windowed application would abort here, with no display to connect to.
    QProcessEnvironment environment = Environment();
    // Replaces the offscreen platform from Environment, which needs no display and would let a
    // windowed application start.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    QProcess restart;
    restart.setProcessEnvironment(environment);
    restart.setProcessChannelMode(QProcess::ForwardedChannels);
    restart.start(Install, {QStringLiteral("-R")});
    // Also false when the program could not be started, so no separate wait for the start is
    // needed.
    QVERIFY(restart.waitForFinished(WaitMs));
    QCOMPARE(restart.exitStatus(), QProcess::NormalExit);
    QCOMPARE(restart.exitCode(), 0);
    QCOMPARE(TestFiles::Read(Install), OldBytes);
    // The restart step leaves the program file as it was and does not ask the server for updates.
    QCOMPARE(Requests(QStringLiteral("POST")).size(), 0);
}

// The test's own process gets a QCoreApplication, so it runs without a display too.
QTEST_GUILESS_MAIN(SelfUpdateTest)
#include "tst_SelfUpdate.moc"
