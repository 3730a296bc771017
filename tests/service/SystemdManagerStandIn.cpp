#include "service/SystemdManagerStandIn.h"

#include "support/FtpTestServer.h"

#include <QDeadlineTimer>

namespace {

constexpr int ReadyTimeoutMs = 15000;
constexpr int EndWaitMs = 5000;

void AddEach(QStringList& arguments, const char* option, const QStringList& values)
{
    for (const QString& value : values)
        arguments << QString::fromLatin1(option) << value;
}

} // namespace

SystemdManagerStandIn::~SystemdManagerStandIn()
{
    // Without a call to Start() there is no process to end.
    if (!Process || Process->state() == QProcess::NotRunning)
        return;
    // End of input comes first, with up to five seconds to exit; only then is the process killed
    // and reaped.
    Process->closeWriteChannel();
    if (!Process->waitForFinished(EndWaitMs)) {
        Process->kill();
        Process->waitForFinished(EndWaitMs);
    }
}

bool SystemdManagerStandIn::Start(const Options& options)
{
    QStringList arguments{QStringLiteral("-I"), QStringLiteral(TARNWELL_SYSTEMD_STANDIN_SCRIPT),
                          QStringLiteral("--unit-folder"), options.UnitFolder};
    AddEach(arguments, "--enabled", options.Enabled);
    AddEach(arguments, "--running", options.Running);
    AddEach(arguments, "--loaded", options.Loaded);
    AddEach(arguments, "--deny", options.Denied);
    if (options.RefuseStop)
        arguments << QStringLiteral("--refuse-stop");
    if (options.NeverStops)
        arguments << QStringLiteral("--never-stops");
    if (options.NoManager)
        arguments << QStringLiteral("--no-manager");
    if (options.SystemdActionsOnly)
        arguments << QStringLiteral("--systemd-actions-only");
    arguments << QStringLiteral("--stop-pending") << QString::number(options.StopPending);
    arguments << QStringLiteral("--consent") << options.Consent;

    Process = std::make_unique<QProcess>();
    Process->start(FtpTestServer::Interpreter(), arguments);
    const QDeadlineTimer deadline(ReadyTimeoutMs);
    // Waits for a whole line, not just some bytes, so a READY line that arrives in pieces is not
    // cut short. An early exit ends the wait before the 15 seconds are up.
    while (!Process->canReadLine()) {
        if (Process->state() == QProcess::NotRunning || deadline.hasExpired()) {
            Error = QStringLiteral("the stand-in did not start: ") + QString::fromUtf8(Process->readAllStandardError());
            return false;
        }
        Process->waitForReadyRead(int(deadline.remainingTime()));
    }
    const QByteArray line = Process->readLine().trimmed();
    if (!line.startsWith("READY ")) {
        Error = QStringLiteral("unexpected first line: ") + QString::fromUtf8(line);
        return false;
    }
    // "READY " is six characters long; the rest of the line is the address.
    Address = QString::fromUtf8(line.mid(6));
    return true;
}

QString SystemdManagerStandIn::ErrorText() const
{
    return Error;
}

QString SystemdManagerStandIn::BusAddress() const
{
    return Address;
}

QStringList SystemdManagerStandIn::Calls()
{
    ReadCalls();
    return Received;
}

QStringList SystemdManagerStandIn::CalledMethods()
{
    QStringList methods;
    // Keeps the word before the first space: "StopUnit [1]" gives "StopUnit".
    for (const QString& call : Calls())
        methods << call.section(QLatin1Char(' '), 0, 0);
    return methods;
}

void SystemdManagerStandIn::ReadCalls()
{
    // Each call is logged before it is answered, so its line is there once the caller has its reply.
    while (Process->canReadLine() || Process->waitForReadyRead(50)) {
        // Takes the lines already buffered; the outer loop ends after 50 ms with no new output.
        // Lines without the CALL prefix are dropped.
        while (Process->canReadLine()) {
            const QString line = QString::fromUtf8(Process->readLine().trimmed());
            if (line.startsWith(QLatin1String("CALL ")))
                Received << line.mid(5);
        }
    }
}
