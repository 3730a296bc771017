/*
 * Runs a configurable FTP server as a child Python process, so that tests can drive a client
 * against chosen faults and replies. Start writes the options as JSON into a temporary folder,
 * launches the script with that file's path and waits for the port it listens on. The child and
 * this object share the folder: commands.log is named in the JSON and read back by
 * ReceivedCommands. Stop ends the child but keeps the folder and the settings, so the log can
 * still be read until the next Start replaces them.
 */
#include "support/FtpTestServer.h"

#include "support/ReadyLine.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr int ReadyTimeoutMs = 15000;
// Stop spends these three waits in turn, so a server that ignores every request holds the caller
// for up to 3000 + 2000 + 5000 ms, ten seconds.
constexpr int InputEndWaitMs = 3000;
constexpr int TerminateWaitMs = 2000;
constexpr int KillWaitMs = 5000;

// JSON strings hold Unicode text, so arbitrary bytes would not survive in them. Base64 is pure
// ASCII, which makes the Latin-1 conversion lossless: the single byte 0xFF becomes "/w==".
QJsonValue Base64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// Every is a marker, not a count, so it is expressed by leaving "times" out. A fault with
// AfterBytes 100, Times 2 and no suffix gives {"after_bytes": 100, "times": 2}.
QJsonObject TransferFaultJson(const FtpTestServer::TransferFault& fault)
{
    QJsonObject json{{QStringLiteral("after_bytes"), fault.AfterBytes}};
    if (fault.Times != FtpTestServer::Every)
        json.insert(QStringLiteral("times"), fault.Times);
    if (!fault.PathSuffix.isEmpty())
        json.insert(QStringLiteral("suffix"), fault.PathSuffix);
    return json;
}

// An unset fault leaves its key out altogether, while a set one is written even if it holds
// nothing but default values.
void InsertTransferFault(QJsonObject& config, const QString& key, const std::optional<FtpTestServer::TransferFault>& fault)
{
    if (fault)
        config.insert(key, TransferFaultJson(*fault));
}

// The keys are a contract with the script that reads the file, so renaming one here needs the same
// change there. Plain settings are always written, even when empty or false; the optional ones
// appear only when set.
QJsonObject ConfigJson(const FtpTestServer::Options& options, const QString& commandLog)
{
    QJsonObject config{
        {QStringLiteral("root"), options.Root},
        {QStringLiteral("user"), options.User},
        {QStringLiteral("password"), options.Password},
        {QStringLiteral("anonymous"), options.Anonymous},
        {QStringLiteral("ipv6"), options.Ipv6},
        {QStringLiteral("command_log"), commandLog},
        {QStringLiteral("refused_commands"), QJsonArray::fromStringList(options.RefusedCommands)},
        {QStringLiteral("refusal_code"), options.RefusalCode},
        {QStringLiteral("silent_commands"), QJsonArray::fromStringList(options.SilentCommands)},
        {QStringLiteral("failed_retrs"), options.FailedRetrs},
        {QStringLiteral("without_mlst"), options.WithoutMlst},
        {QStringLiteral("local_times"), options.LocalTimes},
        {QStringLiteral("mlst_of_links"), options.MlstOfLinks},
        {QStringLiteral("login_at_user"), options.LoginAtUser},
        {QStringLiteral("list_options_as_names"), options.ListOptionsAsNames},
        {QStringLiteral("failing_eprt"), options.FailingEprt},
        {QStringLiteral("stalled_data_connections"), options.StalledDataConnections},
        {QStringLiteral("byte_names"), options.ByteNames},
        {QStringLiteral("hidden_facts"), QJsonArray::fromStringList(options.HiddenFacts)},
    };
    // Filled from the map and inserted even when empty, so the key is always present. The contents
    // are bytes and go through Base64, but the map's keys stay readable text.
    QJsonObject canned;
    for (auto it = options.CannedListings.cbegin(); it != options.CannedListings.cend(); ++it)
        canned.insert(it.key(), Base64(it.value()));
    config.insert(QStringLiteral("canned_lists"), canned);
    if (!options.PasvAddress.isEmpty())
        config.insert(QStringLiteral("pasv_address"), options.PasvAddress);
    // Not passed to InsertTransferFault, because this fault carries one more field than the shared
    // ones.
    if (options.BrokenDownloads) {
        QJsonObject broken = TransferFaultJson(*options.BrokenDownloads);
        broken.insert(QStringLiteral("drop_control"), options.BrokenDownloads->DropControl);
        config.insert(QStringLiteral("broken_downloads"), broken);
    }
    InsertTransferFault(config, QStringLiteral("broken_uploads"), options.BrokenUploads);
    InsertTransferFault(config, QStringLiteral("stalled_downloads"), options.StalledDownloads);
    InsertTransferFault(config, QStringLiteral("stalled_listings"), options.StalledListings);
    InsertTransferFault(config, QStringLiteral("broken_listings"), options.BrokenListings);
    if (options.TrickledListings) {
        QJsonObject trickled = TransferFaultJson(*options.TrickledListings);
        trickled.insert(QStringLiteral("interval_ms"), options.TrickledListings->IntervalMilliseconds);
        config.insert(QStringLiteral("trickled_listings"), trickled);
    }
    // The test is whether a count was given, not whether it is nonzero, so 0 stores still writes
    // the entry. FullDiskCode has no effect without a count.
    if (options.FullAfterStores) {
        config.insert(QStringLiteral("full_disk"),
            QJsonObject {{QStringLiteral("after_stores"), *options.FullAfterStores}, {QStringLiteral("code"), options.FullDiskCode}});
    }
    // The code switches this fault on; FailedStores alone writes nothing.
    if (options.FailedStoreCode) {
        QJsonObject stores{{QStringLiteral("code"), *options.FailedStoreCode}};
        if (options.FailedStores != FtpTestServer::Every)
            stores.insert(QStringLiteral("times"), options.FailedStores);
        config.insert(QStringLiteral("failed_stores"), stores);
    }
    QJsonObject files;
    for (auto it = options.CannedFiles.cbegin(); it != options.CannedFiles.cend(); ++it)
        files.insert(it.key(), Base64(it.value()));
    config.insert(QStringLiteral("canned_files"), files);
    if (options.DroppedControl) {
        QJsonObject dropped{{QStringLiteral("command"), options.DroppedControl->Command}};
        if (options.DroppedControl->Occurrence != FtpTestServer::Every)
            dropped.insert(QStringLiteral("occurrence"), options.DroppedControl->Occurrence);
        config.insert(QStringLiteral("dropped_command"), dropped);
    }
    if (options.SentGarbage) {
        config.insert(QStringLiteral("garbage"), QJsonObject{
            {QStringLiteral("command"), options.SentGarbage->Command},
            {QStringLiteral("data"), Base64(options.SentGarbage->Once)},
            {QStringLiteral("repeat"), Base64(options.SentGarbage->Repeated)},
            {QStringLiteral("limit"), options.SentGarbage->Limit},
        });
    }
    if (options.Trickled) {
        config.insert(QStringLiteral("trickle"), QJsonObject{
            {QStringLiteral("command"), options.Trickled->Command},
            {QStringLiteral("data"), Base64(options.Trickled->Once)},
            {QStringLiteral("repeat"), Base64(options.Trickled->Repeated)},
            {QStringLiteral("interval_ms"), options.Trickled->IntervalMilliseconds},
            {QStringLiteral("count"), options.Trickled->Count},
        });
    }
    // Empty means unset here, so an empty reply cannot be requested through this option.
    if (!options.PassReply.isEmpty())
        config.insert(QStringLiteral("pass_reply"), options.PassReply);
    // Replies are inserted as text, without the Base64 step used for canned listings and files.
    QJsonObject replies;
    for (auto it = options.CannedReplies.cbegin(); it != options.CannedReplies.cend(); ++it)
        replies.insert(it.key(), it.value());
    config.insert(QStringLiteral("canned_replies"), replies);
    if (options.MaxLogins)
        config.insert(QStringLiteral("max_logins"), *options.MaxLogins);
    if (options.ConnectionsPerAddress)
        config.insert(QStringLiteral("connections_per_address"), *options.ConnectionsPerAddress);
    if (options.TlsSettings) {
        config.insert(QStringLiteral("tls"), QJsonObject{
            {QStringLiteral("certfile"), options.TlsSettings->CertificateFile},
            {QStringLiteral("implicit"), options.TlsSettings->Implicit},
            {QStringLiteral("stall_handshake"), options.TlsSettings->StallHandshake},
            {QStringLiteral("after_auth"), Base64(options.TlsSettings->AfterAuth)},
        });
    }
    return config;
}

} // namespace

FtpTestServer::FtpTestServer() = default;

// Stopping here gives the child its chance to exit by itself; QProcess's own destructor would kill
// it at once.
FtpTestServer::~FtpTestServer()
{
    Stop();
}

QString FtpTestServer::Interpreter()
{
    // Debian's interpreter: a pyenv python3 earlier on PATH lacks pyftpdlib.
    return QStringLiteral("/usr/bin/python3");
}

QString FtpTestServer::ScriptPath()
{
    // The path is a macro set by the build and must expand to a string literal, since
    // QStringLiteral accepts nothing else.
    return QStringLiteral(TARNWELL_FTP_TEST_SERVER_SCRIPT);
}

// May be called again on the same object: the previous server is ended first. On failure it
// returns false and ErrorText holds the reason.
bool FtpTestServer::Start(const Options& options)
{
    Stop();
    Settings = options;
    Error.clear();
    // Replacing the pointer deletes the previous folder along with its log, so the old server must
    // already have been stopped.
    WorkDir = std::make_unique<QTemporaryDir>();
    if (!WorkDir->isValid())
        return Fail(QStringLiteral("no temporary folder: ") + WorkDir->errorString());

    const QString configPath = WorkDir->filePath(QStringLiteral("config.json"));
    QFile config(configPath);
    const QByteArray json = QJsonDocument(ConfigJson(options, WorkDir->filePath(QStringLiteral("commands.log")))).toJson();
    if (!config.open(QIODevice::WriteOnly) || config.write(json) != json.size())
        return Fail(QStringLiteral("cannot write ") + configPath);
    // QFile buffers its writes, so the file must be closed before the process starts, or the
    // script could read an incomplete configuration.
    config.close();

    Process = std::make_unique<QProcess>();
    if (!options.ListTimeZone.isEmpty()) {
        // setProcessEnvironment replaces the whole environment, so TZ is added to a copy of the
        // current one to keep the other variables.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TZ"), options.ListTimeZone);
        Process->setProcessEnvironment(environment);
    }
    // -I: no PYTHON* variables nor user site-packages can replace Debian's pyftpdlib.
    Process->start(Interpreter(), {QStringLiteral("-I"), ScriptPath(), configPath});
    QString error;
    ListeningPort = AwaitReadyPort(*Process, ReadyTimeoutMs, &error);
    // Port 0 stands for failure. Fail runs only in that case and itself returns false.
    return ListeningPort != 0 || Fail(error);
}

// Always returns false, so callers can return its result directly. Stop comes before the read so
// that the child's last output is included; it leaves the Process object alive, which keeps stderr
// readable.
bool FtpTestServer::Fail(const QString& reason)
{
    Error = QStringLiteral("FTP test server did not start: ") + reason;
    if (Process) {
        Stop();
        const QString stderrText = QString::fromUtf8(Process->readAllStandardError()).trimmed();
        if (!stderrText.isEmpty())
            Error += QStringLiteral("; its stderr: ") + stderrText;
    }
    return false;
}

// Harmless to call repeatedly or before any Start. The port is cleared before the early return, so
// it also drops to 0 when the child has already exited by itself.
void FtpTestServer::Stop()
{
    ListeningPort = 0;
    if (!Process || Process->state() == QProcess::NotRunning)
        return;
    // The end of its input is the server's own way out; the signals are for a server that hangs.
    Process->closeWriteChannel();
    // A false result means the child is still running after the wait, and the next, stronger step
    // follows.
    if (Process->waitForFinished(InputEndWaitMs))
        return;
    Process->terminate();
    if (Process->waitForFinished(TerminateWaitMs))
        return;
    Process->kill();
    Process->waitForFinished(KillWaitMs);
}

QString FtpTestServer::ErrorText() const
{
    return Error;
}

// The loopback address follows the same Ipv6 flag that was sent to the server, so both sides use
// one address family.
QString FtpTestServer::Host() const
{
    return Settings.Ipv6 ? QStringLiteral("::1") : QStringLiteral("127.0.0.1");
}

quint16 FtpTestServer::Port() const
{
    return ListeningPort;
}

QString FtpTestServer::User() const
{
    return Settings.User;
}

QString FtpTestServer::Password() const
{
    return Settings.Password;
}

// Reads the log afresh on each call, one entry per non-empty line: "USER a\n\nPWD\n" gives two. An
// empty list can mean no commands, no log file yet or no Start so far.
QStringList FtpTestServer::ReceivedCommands() const
{
    if (!WorkDir)
        return {};
    // The file name must match the one Start puts into the configuration.
    QFile log(WorkDir->filePath(QStringLiteral("commands.log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
