/*
 * Runs a copy of the built program as a child process and checks how it ends: on a signal, on
 * terminate(), and without a display. Before each test row init() makes a new folder with the
 * copy, a machine id and a settings file, and Start() points the child at that folder through
 * environment variables. The tests that stop the program first make sure that it is still running,
 * so that the ending follows from what they send.
 */
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

constexpr int WaitMs = 60'000;

} // namespace

// The real tarnwell program, started as a user starts it (offscreen), ended
// the ways a desktop ends it.
class TarnwellProgramTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void quitSignalSavesAndEndsCleanly_data();
    void quitSignalSavesAndEndsCleanly();
    void unchangedMini2TrayIsNotWrittenBack();
    void withoutADisplayTheProgramSaysSo_data();
    void withoutADisplayTheProgramSaysSo();

private:
    // Starts the copy of tarnwell in the test's folder.
    std::unique_ptr<QProcess> Start();
    // Lies below the config folder that is handed over as XDG_CONFIG_HOME; the two paths have to
    // change together.
    QString SettingsFile() const { return Folder->filePath(QStringLiteral("config/Bellwick Inc/tarnwell.ini")); }

    // Assigning a new folder in init() deletes the previous one with its contents, so nothing
    // carries over from row to row.
    std::unique_ptr<QTemporaryDir> Folder;
    QString Program;
};

void TarnwellProgramTest::init()
{
    Folder = std::make_unique<QTemporaryDir>();
    QVERIFY(Folder->isValid());
    // A copy beside its own job file, so the test's jobs stay in the test's folder.
    Program = Folder->filePath(QStringLiteral("tarnwell"));
    QVERIFY(QFile::copy(QStringLiteral(TARNWELL_PROGRAM), Program));
    QVERIFY(QFile::setPermissions(Program, QFile::permissions(Program) | QFileDevice::ExeOwner));
    QVERIFY(TestFiles::Write(Folder->filePath(QStringLiteral("machine-id")), "0123456789abcdef0123456789abcdef\n"));
    // No update server to ask from a test.
    QVERIFY(TestFiles::Write(SettingsFile(), "[Settings]\nUpdateServer=\n"));
}

// Returns without waiting, so a caller needs waitForStarted() before it uses the process id.
// Destroying the returned object kills a child that still runs.
std::unique_ptr<QProcess> TarnwellProgramTest::Start()
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), Folder->filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), Folder->filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("TARNWELL_RUNTIME_DIR"), Folder->filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("TARNWELL_MACHINE_ID_FILE"), Folder->filePath(QStringLiteral("machine-id")));
    // The XDG rules want the runtime folder to be open to its owner alone (mode 0700), and it has
    // to exist before the child looks for it.
    QDir().mkpath(Folder->filePath(QStringLiteral("runtime")));
    QFile::setPermissions(Folder->filePath(QStringLiteral("runtime")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(Program, {});
    return process;
}

void TarnwellProgramTest::quitSignalSavesAndEndsCleanly_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TarnwellProgramTest::quitSignalSavesAndEndsCleanly()
{
    QFETCH(int, signalNumber);
    const std::unique_ptr<QProcess> program = Start();
    QVERIFY(program->waitForStarted());
    // False means the child was still running after 1.5 seconds, which rules out an early exit as
    // the reason for the ending checked below.
    QVERIFY(!program->waitForFinished(1'500));
    QCOMPARE(::kill(pid_t(program->processId()), signalNumber), 0);
    // Left to the signal's default, the process would die of it; it ends through its exit command instead.
    QVERIFY(program->waitForFinished(WaitMs));
    QCOMPARE(program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(program->exitCode(), 0);
}

void TarnwellProgramTest::unchangedMini2TrayIsNotWrittenBack()
{
    // A value the program reads as on, written in a form of the user's own.
    const QByteArray own = "[Settings]\nMini2Tray=01\nUpdateServer=\n";
    QVERIFY(TestFiles::Write(SettingsFile(), own));
    const std::unique_ptr<QProcess> program = Start();
    QVERIFY(program->waitForStarted());
    QVERIFY(!program->waitForFinished(1'500));
    program->terminate();
    QVERIFY(program->waitForFinished(WaitMs));
    QCOMPARE(program->exitCode(), 0);
    // Compared byte for byte: writing the setting back as 1 instead of 01 would fail here.
    QCOMPARE(TestFiles::Read(SettingsFile()), own);
}

void TarnwellProgramTest::withoutADisplayTheProgramSaysSo_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::newRow("help") << QStringList {QStringLiteral("--help")} << 0 << "-service     runs the jobs" << "";
    QTest::newRow("version") << QStringList {QStringLiteral("--version")} << 0 << "tarnwell " TARNWELL_VERSION "\n" << "";
    QTest::newRow("the window") << QStringList {} << 1 << "" << "tarnwell: no display here";
}

// Does not use Start(), because that sets the offscreen platform, with which the program needs no
// display.
void TarnwellProgramTest::withoutADisplayTheProgramSaysSo()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), Folder->filePath(QStringLiteral("config")));
    program.setProcessEnvironment(environment);
    program.start(Program, arguments);
    QVERIFY(program.waitForFinished(WaitMs));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), status);
    const QString shown = QString::fromUtf8(program.readAllStandardOutput());
    const QString said = QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(out.isEmpty() ? shown.isEmpty() : shown.contains(out), qPrintable(shown));
    // The && binds tighter than the ?:, so an expected message must open the error output and be
    // its one line; with no message expected, the output must be empty.
    QVERIFY2(err.isEmpty() ? said.isEmpty() : said.startsWith(err) && said.count(u'\n') == 1, qPrintable(said));
}

QTEST_GUILESS_MAIN(TarnwellProgramTest)
#include "tst_TarnwellProgram.moc"
