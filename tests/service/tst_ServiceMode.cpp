/*
 * Runs the service program as a separate process against a local FTP server and judges it from
 * outside: journal lines on standard output, sd_notify reports, FTP commands, files on disk and
 * exit codes. init() prepares fresh folders and helpers; a test then starts the server, writes its
 * files and starts the service, waiting for a report or entry before its next step. Output gathers
 * what the process printed, and Journal() parses it from the beginning at each call, so a wait
 * also finds entries that came earlier.
 */
#include "service/NotifySocket.h"
#include "support/FtpTestServer.h"
#include "support/TestFiles.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <memory>

namespace {

// Upper bounds, not delays: the waits that use them return as soon as the event comes, so generous
// values cost time only when a test fails.
constexpr int StartTimeoutMs = 20000;
// Jobs due at load run at the worker's first tick after the next second.
constexpr int RunTimeoutMs = 30000;
constexpr int ExitTimeoutMs = 10000;

const QByteArray Ready = "READY=1";
const QByteArray Stopping = "STOPPING=1";

struct JournalEntry {
    QString Level;
    QString Text;
};

// How the started process finds itself: as systemd starts a notify service, or by hand.
struct Start {
    // Hands the process the path of the test's own NotifySocket in NOTIFY_SOCKET.
    bool NotifySocket = true;
    // Sets INVOCATION_ID. The hand start rows show that one of the two variables alone is not
    // enough to run as a service.
    bool InvocationId = true;
};

enum class ServerFault {
    None,
    BrokenFetches, // every fetch breaks off
    ServerLost,    // every fetch breaks off with the control connection, and no login comes back
};

} // namespace

// Both types travel through QTest data columns, which need them known to QVariant.
Q_DECLARE_METATYPE(Start)
Q_DECLARE_METATYPE(ServerFault)

class ServiceModeTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void handStartEndsAtOnceSayingHowToEnableTheService_data();
    void handStartEndsAtOnceSayingHowToEnableTheService();
    void serviceRunsADueJobAndReportsIt();
    void eachResultIsJournaledAtItsLevel_data();
    void eachResultIsJournaledAtItsLevel();
    void aJobAddedToTheFileIsPickedUp_data();
    void aJobAddedToTheFileIsPickedUp();
    void stopDuringATransferEndsAtOnceAndTheNextStartCompletesTheFile();
    void reloadRequestIsAnsweredOnceTheJobFileIsTakenIn();
    void unreadableJobFileIsJournaledAndWaitedFor();
    void updateServerIsAskedOnlyWhenAnUpdateCouldBeUsed_data();
    void updateServerIsAskedOnlyWhenAnUpdateCouldBeUsed();

private:
    bool StartServer(const FtpTestServer::Options& options);
    FtpTestServer::Options ServerOptions() const;
    QString JobSection(int number, const QString& folder, const QString& password = {}) const;
    bool WriteJobFile(const QString& text) const;
    QString JobFilePath() const;
    bool StartService(const Start& start = {});
    bool StopService();
    QList<JournalEntry> Journal();
    // Waits for an entry whose text matches pattern, up to timeoutMs.
    std::optional<JournalEntry> WaitForJournal(const QString& pattern, int timeoutMs);
    bool WaitForCommand(const QString& command, int timeoutMs);

    std::unique_ptr<QTemporaryDir> Install;
    std::unique_ptr<QTemporaryDir> Remote;
    std::unique_ptr<QTemporaryDir> Local;
    std::unique_ptr<FtpTestServer> Server;
    std::unique_ptr<NotifySocket> Notify;
    std::unique_ptr<QProcess> Service;
    // Standard output of the current process so far; StartService() empties it, Journal() and
    // StopService() add to it.
    QByteArray Output;
};

void ServiceModeTest::init()
{
    // New folders for each test, so no job file, settings or downloaded file carries over from the
    // one before.
    Install = std::make_unique<QTemporaryDir>();
    Remote = std::make_unique<QTemporaryDir>();
    Local = std::make_unique<QTemporaryDir>();
    QVERIFY(Install->isValid() && Remote->isValid() && Local->isValid());
    // Installed as the program is, with its job file beside it.
    QVERIFY(QFile::copy(QStringLiteral(TARNWELL_SERVICE_PROGRAM), Install->filePath(QStringLiteral("tarnwell"))));
    // Made but not started: each test picks its own options, including the faults, and calls
    // StartServer().
    Server = std::make_unique<FtpTestServer>();
    Notify = std::make_unique<NotifySocket>();
    QVERIFY(Notify->IsValid());
    Output.clear();
}

void ServiceModeTest::cleanup()
{
    // A failed QVERIFY returns from the test before it reaches StopService(), so the process may
    // still be running here.
    if (Service && Service->state() != QProcess::NotRunning) {
        Service->kill();
        Service->waitForFinished(ExitTimeoutMs);
    }
    // The service goes before the server, so it does not see its server vanish.
    Service.reset();
    Server.reset();
}

bool ServiceModeTest::StartServer(const FtpTestServer::Options& options)
{
    if (Server->Start(options))
        return true;
    // QVERIFY would show only the failed expression; the warning puts the server's reason in the
    // test log.
    qWarning("%s", qPrintable(Server->ErrorText()));
    return false;
}

FtpTestServer::Options ServiceModeTest::ServerOptions() const
{
    FtpTestServer::Options options;
    options.Root = Remote->path();
    return options;
}

// Builds one section of the job file: number 1 and folder "b" give [Job01], RemoteDir=/b/ and a
// LocalDir ending in /b/. An empty password means the server's real one. The port is written into
// the text, so the server is started before this is called.
QString ServiceModeTest::JobSection(int number, const QString& folder, const QString& password) const
{
    // Interval 0: due as soon as it is loaded, and again after every run.
    return QStringLiteral("[Job%1]\nHost=%2\nUser=%3\nPass=%4\nRemoteDir=/%5/\nLocalDir=%6/\n"
                          "Action=down\nPort=%7\nTmInterVal=0\nEnabled=1\nPASV=1\n")
        .arg(QString::number(number).rightJustified(2, QLatin1Char('0')), Server->Host(), Server->User(),
             password.isEmpty() ? Server->Password() : password, folder, Local->filePath(folder),
             QString::number(Server->Port()));
}

bool ServiceModeTest::WriteJobFile(const QString& text) const
{
    // Saved by renaming over the old file, as the other programs save it.
    QSaveFile file(JobFilePath());
    const QByteArray bytes = text.toUtf8();
    // A short write skips commit(), and the QSaveFile then drops its temporary file and leaves the
    // old job file as it was.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

QString ServiceModeTest::JobFilePath() const
{
    return Install->filePath(QStringLiteral("tarnwell.INI"));
}

// Success means only that the process was launched. A test that needs the service up waits for
// READY=1 or for a journal entry afterwards.
bool ServiceModeTest::StartService(const Start& start)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // No display of any kind, as on a server.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // Set to empty rather than removed.
    environment.insert(QStringLiteral("DISPLAY"), QString());
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QString());
    environment.remove(QStringLiteral("NOTIFY_SOCKET"));
    environment.remove(QStringLiteral("INVOCATION_ID"));
    // Settings and run locks of the test's own: no update server to ask
    // unless the test wrote one, no lock shared with a real Tarnwell on this machine.
    const QString config = Install->filePath(QStringLiteral("config"));
    QDir().mkpath(config + QStringLiteral("/Bellwick Inc"));
    QFile settings(config + QStringLiteral("/Bellwick Inc/tarnwell.ini"));
    // An existing file is kept, so a test can write its own settings before the start, and a
    // second start within one test uses the same ones.
    if (!settings.exists() && settings.open(QIODevice::WriteOnly))
        settings.write("[Settings]\nUpdateServer=\n");
    settings.close();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    environment.insert(QStringLiteral("TARNWELL_RUNTIME_DIR"), Install->filePath(QStringLiteral("runtime")));
    if (start.NotifySocket)
        environment.insert(QStringLiteral("NOTIFY_SOCKET"), Notify->Path());
    if (start.InvocationId)
        environment.insert(QStringLiteral("INVOCATION_ID"), QStringLiteral("5c1e2f0a9b8d4c3e8f7a6b5c4d3e2f10"));
    // Entries of an earlier process must not satisfy a wait meant for this one.
    Output.clear();
    Service = std::make_unique<QProcess>();
    Service->setProcessEnvironment(environment);
    // Keeps standard error out of the output that is parsed for journal lines.
    Service->setProcessChannelMode(QProcess::SeparateChannels);
    Service->start(Install->filePath(QStringLiteral("tarnwell")), {QStringLiteral("-service")});
    return Service->waitForStarted(StartTimeoutMs);
}

// Asks the service to end as systemd does and reports whether it did within ExitTimeoutMs. Call it
// only while the process runs: processId() is 0 otherwise, and kill() with 0 signals the caller's
// own process group.
bool ServiceModeTest::StopService()
{
    ::kill(pid_t(Service->processId()), SIGTERM);
    const bool ended = Service->waitForFinished(ExitTimeoutMs);
    // Picks up what was written while stopping, so Journal() can still find it.
    Output += Service->readAllStandardOutput();
    return ended;
}

QList<JournalEntry> ServiceModeTest::Journal()
{
    Output += Service->readAllStandardOutput();
    QList<JournalEntry> entries;
    for (const QByteArray& line : Output.split('\n')) {
        if (!line.startsWith("JOURNAL "))
            continue;
        // Drops the eight characters of "JOURNAL ". From "JOURNAL warning [0] /a/: x" the first
        // word becomes the level, "warning", and everything after the next space the text, "[0]
        // /a/: x".
        const QString text = QString::fromUtf8(line.mid(8));
        entries.append({text.section(QLatin1Char(' '), 0, 0), text.section(QLatin1Char(' '), 1)});
    }
    return entries;
}

std::optional<JournalEntry> ServiceModeTest::WaitForJournal(const QString& pattern, int timeoutMs)
{
    // The pattern must match the whole text. A pattern for one synced file therefore does not
    // accept an entry that goes on to list failures.
    const QRegularExpression expression(QRegularExpression::anchoredPattern(pattern));
    const QDeadlineTimer deadline(timeoutMs);
    // Looks before it waits, so an entry that is already there is found even with no time left.
    do {
        for (const JournalEntry& entry : Journal()) {
            if (expression.match(entry.Text).hasMatch())
                return entry;
        }
        // A process that has ended would not bring the entry, so the test fails at once instead of
        // after the full timeout.
        if (Service->state() == QProcess::NotRunning)
            return std::nullopt;
        // Waits in slices of at most half a second, so both the entries and the process state are
        // looked at again regularly.
        Service->waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 500)));
    } while (!deadline.hasExpired());
    return std::nullopt;
}

bool ServiceModeTest::WaitForCommand(const QString& command, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        for (const QString& line : Server->ReceivedCommands()) {
            // Skips the first word of the logged line and matches the start of the rest, so "RETR"
            // is found whatever file name follows it.
            if (line.section(QLatin1Char(' '), 1).startsWith(command))
                return true;
        }
        // Keeps the event loop of the test running between looks, which a plain sleep would not.
        QTest::qWait(50);
    }
    return false;
}

void ServiceModeTest::handStartEndsAtOnceSayingHowToEnableTheService_data()
{
    QTest::addColumn<Start>("start");
    // The rows cover each start that lacks at least one of the two variables; the default Start{}
    // has both.
    QTest::newRow("from a terminal") << Start{false, false};
    QTest::newRow("notification socket only") << Start{true, false};
    QTest::newRow("invocation id only") << Start{false, true};
}

void ServiceModeTest::handStartEndsAtOnceSayingHowToEnableTheService()
{
    QFETCH(Start, start);
    QVERIFY(StartServer(ServerOptions()));
    QVERIFY(TestFiles::Write(Remote->filePath(QStringLiteral("a/f.txt")), "remote"));
    QVERIFY(WriteJobFile(JobSection(0, QStringLiteral("a"))));
    // Kept to show at the end that the start did not rewrite the file.
    const QByteArray jobFile = TestFiles::Read(JobFilePath());

    QVERIFY(StartService(start));
    QVERIFY(Service->waitForFinished(ExitTimeoutMs));
    QCOMPARE(Service->exitStatus(), QProcess::NormalExit);
    QCOMPARE(Service->exitCode(), 0);
    // The journal goes to standard output, so empty output also means that nothing was journaled.
    QCOMPARE(Service->readAllStandardOutput(), QByteArray());
    const QByteArray said = Service->readAllStandardError();
    // A single line, so the hint is not buried among other messages.
    QCOMPARE(said.count('\n'), 1);
    QVERIFY2(said.contains("systemd") && said.contains("systemctl enable --now tarnwell.service"), said.constData());
    // The row with a socket could have sent a report; half a second is allowed for a late one.
    QCOMPARE(Notify->Read(500), QList<QByteArray>());
    // A job was due and the server was up, so an empty command list shows that the job was not
    // run.
    QCOMPARE(Server->ReceivedCommands(), QStringList());
    QCOMPARE(TestFiles::Read(JobFilePath()), jobFile);
}

void ServiceModeTest::serviceRunsADueJobAndReportsIt()
{
    QVERIFY(StartServer(ServerOptions()));
    QVERIFY(TestFiles::Write(Remote->filePath(QStringLiteral("a/f.txt")), "remote bytes"));
    QVERIFY(WriteJobFile(JobSection(0, QStringLiteral("a"))));
    const QByteArray jobFile = TestFiles::Read(JobFilePath());

    QVERIFY(StartService());
    QVERIFY2(Notify->WaitFor(Ready, StartTimeoutMs), Service->readAllStandardError().constData());
    // The pattern is a regular expression, so the brackets of the slot and the count are escaped.
    const std::optional<JournalEntry> result = WaitForJournal(QStringLiteral("\\[0\\] /a/: 本次同步了\\(1\\)个文件"), RunTimeoutMs);
    QVERIFY2(result, QByteArray(Output + Service->readAllStandardError()).constData());
    QCOMPARE(result->Level, QStringLiteral("info"));
    QCOMPARE(TestFiles::Read(Local->filePath(QStringLiteral("a/f.txt"))), QByteArray("remote bytes"));
    // Looks for a part of the text only, because the status line goes on with the next run after
    // the result.
    QVERIFY(Notify->WaitForStatusContaining(QStringLiteral("[0] /a/: 本次同步了(1)个文件"), RunTimeoutMs));
    // Statuses() keeps what earlier waits have read, so this status, sent before the result, can
    // still be checked.
    QVERIFY(Notify->Statuses().contains(QStringLiteral("[0] /a/: Connect To Server")));

    QVERIFY(StopService());
    QCOMPARE(Service->exitStatus(), QProcess::NormalExit);
    QCOMPARE(Service->exitCode(), 0);
    // Works after the process has gone, because the socket's own thread has been receiving all
    // along.
    QVERIFY(Notify->WaitFor(Stopping, ExitTimeoutMs));
    QCOMPARE(TestFiles::Read(JobFilePath()), jobFile);
}

void ServiceModeTest::eachResultIsJournaledAtItsLevel_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<ServerFault>("fault");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("level");

    QTest::newRow("synced") << QString() << ServerFault::None << QStringLiteral("本次同步了\\(1\\)个文件") << QStringLiteral("info");
    // Only this row gives a password; the empty ones make JobSection() use the server's.
    QTest::newRow("login refused") << QStringLiteral("wrong") << ServerFault::None << QStringLiteral("Err:.*") << QStringLiteral("warning");
    QTest::newRow("network error") << QString() << ServerFault::ServerLost << QStringLiteral("同步过程中,出现网络错误")
                                   << QStringLiteral("warning");
    QTest::newRow("a file failed") << QString() << ServerFault::BrokenFetches << QStringLiteral("本次同步了\\(0\\)个文件,失败\\(1\\)个:.*")
                                   << QStringLiteral("warning");
}

void ServiceModeTest::eachResultIsJournaledAtItsLevel()
{
    QFETCH(QString, password);
    QFETCH(ServerFault, fault);
    QFETCH(QString, pattern);
    QFETCH(QString, level);
    FtpTestServer::Options options = ServerOptions();
    // Both faults break every fetch; the last value, true for ServerLost alone, takes the control
    // connection down as well.
    if (fault != ServerFault::None)
        options.BrokenDownloads = FtpTestServer::BrokenDownload{{0, FtpTestServer::Every, {}}, fault == ServerFault::ServerLost};
    // A lost server takes no second login, so the fetch cannot be resumed.
    if (fault == ServerFault::ServerLost)
        options.MaxLogins = 1;
    QVERIFY(StartServer(options));
    // A file with some length, so that there is a transfer to break off.
    QVERIFY(TestFiles::Write(Remote->filePath(QStringLiteral("a/f.txt")), TestFiles::Pattern(4096)));
    QVERIFY(WriteJobFile(JobSection(0, QStringLiteral("a"), password)));

    QVERIFY(StartService());
    // The rows hold only the part after the job's name; slot 0 and /a/ are the same for all of
    // them.
    const std::optional<JournalEntry> result = WaitForJournal(QStringLiteral("\\[0\\] /a/: ") + pattern, RunTimeoutMs);
    QVERIFY2(result, Output.constData());
    QCOMPARE(result->Level, level);
    QVERIFY(StopService());
    // A failed job is a journal entry, not a failure of the service, so the exit code is 0 in each
    // row.
    QCOMPARE(Service->exitCode(), 0);
}

void ServiceModeTest::aJobAddedToTheFileIsPickedUp_data()
{
    QTest::addColumn<bool>("hangUp");
    // Saving the file must be enough by itself, and a SIGHUP on top must neither end the service
    // nor spoil the pickup.
    QTest::newRow("file saved") << false;
    QTest::newRow("file saved, then SIGHUP") << true;
}

void ServiceModeTest::aJobAddedToTheFileIsPickedUp()
{
    QFETCH(bool, hangUp);
    QVERIFY(StartServer(ServerOptions()));
    QVERIFY(TestFiles::Write(Remote->filePath(QStringLiteral("a/f.txt")), "first"));
    QVERIFY(TestFiles::Write(Remote->filePath(QStringLiteral("b/g.txt")), "second"));
    QVERIFY(WriteJobFile(JobSection(0, QStringLiteral("a"))));
    QVERIFY(StartService());
    // The first job has to finish before the file changes; otherwise the second could have been
    // there at the first load.
    QVERIFY(WaitForJournal(QStringLiteral("\\[0\\] /a/: 本次同步了\\(1\\)个文件"), RunTimeoutMs));

    // The first section is built from the same values again, so the only change in the file is the
    // new job.
    QVERIFY(WriteJobFile(JobSection(0, QStringLiteral("a")) + JobSection(1, QStringLiteral("b"))));
    if (hangUp)
        ::kill(pid_t(Service->processId()), SIGHUP);
    // Accepts any slot number, as the test is about the job running and not about where it is
    // placed.
    const std::optional<JournalEntry> added = WaitForJournal(QStringLiteral("\\[\\d+\\] /b/: 本次同步了\\(1\\)个文件"), RunTimeoutMs);
    QVERIFY2(added, Output.constData());
    QCOMPARE(TestFiles::Read(Local->filePath(QStringLiteral("b/g.txt"))), QByteArray("second"));
    // The job that was there all along keeps running, with nothing left to fetch.
    QVERIFY(WaitForJournal(QStringLiteral("\\[0\\] /a/: 无差异文件需要同步。"), RunTimeoutMs));

    QVERIFY(StopService());
    QCOMPARE(Service->exitStatus(), QProcess::NormalExit);
    QCOMPARE(Service->exitCode(), 0);
}

void ServiceModeTest::stopDuringATransferEndsAtOnceAndTheNextStartCompletesTheFile()
{
    FtpTestServer::Options options = ServerOptions();
    // big.bin hangs after 64 KiB of its 1 MiB. The count of 1, unlike Every in the broken fetches,
    // leaves the download after the restart alone.
    options.StalledDownloads = FtpTestServer::TransferFault{64 * 1024, 1, QStringLiteral("big.bin")};
    QVERIFY(StartServer(options));
    const QByteArray content = TestFiles::Pattern(1024 * 1024);
    QVERIFY(TestFiles::Write(Remote->filePath(QStringLiteral("a/big.bin")), content));
    QVERIFY(WriteJobFile(JobSection(0, QStringLiteral("a"))));

    QVERIFY(StartService());
    QVERIFY(Notify->WaitFor(Ready, StartTimeoutMs));
    // Once RETR has reached the server the download is under way, so the SIGTERM that follows
    // lands in the middle of it.
    QVERIFY(WaitForCommand(QStringLiteral("RETR"), RunTimeoutMs));
    QElapsedTimer stopping;
    stopping.start();
    // The actual limit: StopService() fails if the process is still there after ten seconds.
    QVERIFY(StopService());
    // Measured for the record; the transfer itself would wait a minute for bytes that never come.
    qInfo("stopped %lld ms after SIGTERM", stopping.elapsed());
    QCOMPARE(Service->exitStatus(), QProcess::NormalExit);
    QCOMPARE(Service->exitCode(), 0);
    QVERIFY(Notify->WaitFor(Stopping, ExitTimeoutMs));
    // The full content here would mean the transfer had ended before the stop, and the test would
    // have shown nothing.
    QVERIFY(TestFiles::Read(Local->filePath(QStringLiteral("a/big.bin"))) != content);

    // Replaces the ended process with a new one on the same folders, so it meets whatever the
    // first one left behind.
    QVERIFY(StartService());
    QVERIFY2(WaitForJournal(QStringLiteral("\\[0\\] /a/: 本次同步了\\(1\\)个文件"), RunTimeoutMs), Output.constData());
    QCOMPARE(TestFiles::Read(Local->filePath(QStringLiteral("a/big.bin"))), content);
    QVERIFY(StopService());
    QCOMPARE(Service->exitCode(), 0);
}

void ServiceModeTest::reloadRequestIsAnsweredOnceTheJobFileIsTakenIn()
{
    QVERIFY(StartServer(ServerOptions()));
    QVERIFY(TestFiles::Write(Remote->filePath(QStringLiteral("a/f.txt")), "first"));
    QVERIFY(WriteJobFile(JobSection(0, QStringLiteral("a"))));
    QVERIFY(StartService());
    QVERIFY2(Notify->WaitFor(Ready, StartTimeoutMs), Service->readAllStandardError().constData());
    // Clears away the reports of the start, so the list read below begins with the reload.
    Notify->Read(200);

    // What the unit's ExecReload runs, with the main process's id as systemd gives it.
    QProcess reload;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The command runs as a separate process and learns from MAINPID which one to ask. It is not
    // handed the test's socket, so the reports checked below come from the service.
    environment.insert(QStringLiteral("MAINPID"), QString::number(Service->processId()));
    reload.setProcessEnvironment(environment);
    reload.start(Install->filePath(QStringLiteral("tarnwell")), {QStringLiteral("-reload"), QStringLiteral("-service")});
    QVERIFY(reload.waitForFinished(ExitTimeoutMs));
    QCOMPARE(reload.exitCode(), 0);
    QList<QByteArray> reports = Notify->Read(500);
    // Compares whole datagrams, so RELOADING=1 must be a report of its own.
    const qsizetype reloading = reports.indexOf("RELOADING=1");
    QVERIFY2(reloading >= 0, reports.join(' ').constData());
    // Searches from the reload report onwards. A missing READY=1 gives -1, which fails the
    // comparison as well.
    QVERIFY(reports.indexOf(Ready, reloading) > reloading);
    QCOMPARE(Service->state(), QProcess::Running);

    // Started by hand, with no main process to ask: a failure at once.
    environment.remove(QStringLiteral("MAINPID"));
    // QProcess holds its own copy of the environment, so removing MAINPID counts only once it is
    // set again.
    reload.setProcessEnvironment(environment);
    reload.start(Install->filePath(QStringLiteral("tarnwell")), {QStringLiteral("-reload"), QStringLiteral("-service")});
    QVERIFY(reload.waitForFinished(ExitTimeoutMs));
    QCOMPARE(reload.exitCode(), 1);
    QVERIFY(StopService());
}

void ServiceModeTest::unreadableJobFileIsJournaledAndWaitedFor()
{
    QVERIFY(StartServer(ServerOptions()));
    QVERIFY(TestFiles::Write(Remote->filePath(QStringLiteral("a/f.txt")), "remote bytes"));
    // A folder where the file should be: it exists and cannot be read.
    QVERIFY(QDir().mkpath(JobFilePath()));

    QVERIFY(StartService());
    QVERIFY2(Notify->WaitFor(Ready, StartTimeoutMs), Service->readAllStandardError().constData());
    // Any beginning is accepted, and the check after it makes sure that the text names the file.
    const std::optional<JournalEntry> waiting = WaitForJournal(QStringLiteral(".*等待任务文件可以读取"), RunTimeoutMs);
    QVERIFY2(waiting, Output.constData());
    QVERIFY(waiting->Text.contains(JobFilePath()));
    // The service has to wait for the file, not give up and exit.
    QCOMPARE(Service->state(), QProcess::Running);

    // The folder must go first, since a file cannot be renamed over a folder.
    QVERIFY(QDir().rmdir(JobFilePath()));
    QVERIFY(WriteJobFile(JobSection(0, QStringLiteral("a"))));
    QVERIFY2(WaitForJournal(QStringLiteral("\\[0\\] /a/: 本次同步了\\(1\\)个文件"), RunTimeoutMs), Output.constData());
    // Journal() returns everything since the start, so this counts the whole wait: the message may
    // appear once, not again at each attempt to read the file.
    int said = 0;
    for (const JournalEntry& entry : Journal())
        said += entry.Text == waiting->Text ? 1 : 0;
    QCOMPARE(said, 1);
    QVERIFY(StopService());
    QCOMPARE(Service->exitCode(), 0);
}

void ServiceModeTest::updateServerIsAskedOnlyWhenAnUpdateCouldBeUsed_data()
{
    QTest::addColumn<QString>("publicKey");
    QTest::addColumn<bool>("asked");
    // The server address is set in both rows; only the key decides whether the server is asked.
    QTest::newRow("no publisher's key") << QString() << false;
    QTest::newRow("a publisher's key") << QString::fromLatin1(QByteArray(32, 'k').toBase64()) << true;
}

void ServiceModeTest::updateServerIsAskedOnlyWhenAnUpdateCouldBeUsed()
{
    QFETCH(QString, publicKey);
    QFETCH(bool, asked);
    QTcpServer updateServer;
    // Listens on a port the system picks. Nothing is ever answered, since a connection is all the
    // test looks for.
    QVERIFY(updateServer.listen(QHostAddress::LocalHost));
    // Written before StartService(), which leaves an existing settings file alone.
    QVERIFY(TestFiles::Write(Install->filePath(QStringLiteral("config/Bellwick Inc/tarnwell.ini")),
        QStringLiteral("[Settings]\nUpdateServer=127.0.0.1:%1\nUpdatePublicKey=%2\n").arg(updateServer.serverPort()).arg(publicKey).toUtf8()));
    QVERIFY(StartServer(ServerOptions()));
    QVERIFY(TestFiles::Write(Remote->filePath(QStringLiteral("a/f.txt")), "remote bytes"));
    QVERIFY(WriteJobFile(JobSection(0, QStringLiteral("a"))));

    QVERIFY(StartService());
    QVERIFY2(Notify->WaitFor(Ready, StartTimeoutMs), Service->readAllStandardError().constData());
    // The check is posted at the start, long before a run ends.
    QVERIFY2(WaitForJournal(QStringLiteral("\\[0\\] /a/: 本次同步了\\(1\\)个文件"), RunTimeoutMs), Output.constData());
    // A connection may already be queued, and waitForNewConnection() would wait for another, so
    // the queue is checked first. For the other row, silence during the whole run and one more
    // second counts as not asked.
    if (asked)
        QVERIFY(updateServer.hasPendingConnections() || updateServer.waitForNewConnection(RunTimeoutMs));
    else
        QVERIFY(!updateServer.hasPendingConnections() && !updateServer.waitForNewConnection(1000));
    QVERIFY(StopService());
}

// Runs without a GUI application, so the tests need no display either.
QTEST_GUILESS_MAIN(ServiceModeTest)
#include "tst_ServiceMode.moc"
