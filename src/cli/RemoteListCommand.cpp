#include "cli/RemoteListCommand.h"

#include "cli/CommandOutput.h"
#include "core/EngineSettings.h"
#include "cli/ExitStatus.h"
#include "cli/PasswordPrompt.h"
#include "sync/FtpSyncEngine.h"

int RunRemoteListCommand(ArgumentList& arguments)
{
    const std::optional<QString> portText = arguments.TakeValue(QStringLiteral("port"));
    const QString user = arguments.TakeValue(QStringLiteral("user")).value_or(QStringLiteral("anonymous"));
    const bool active = arguments.TakeFlag(QStringLiteral("active"));
    const QStringList positionals = arguments.TakePositionals();
    if (arguments.HasError() || positionals.isEmpty() || positionals.size() > 2) {
        PrintError(arguments.HasError() ? QStringLiteral("tarnwell-sync: ") + arguments.Error()
                                        : QStringLiteral("usage: tarnwell-sync ls [--port N] [--user U] [--active] HOST [PATH]"));
        return ExitUsage;
    }
    quint16 port = 21;
    if (portText) {
        bool ok = false;
        const uint number = portText->toUInt(&ok);
        if (!ok || number == 0 || number > 65535) {
            PrintError(QStringLiteral("tarnwell-sync: --port must be a number from 1 to 65535"));
            return ExitUsage;
        }
        port = quint16(number);
    }
    const QString host = positionals[0];
    const QString path = positionals.value(1);

    std::optional<QString> password = ReadPassword(QStringLiteral("Password for %1@%2: ").arg(user, host));
    if (!password && user == QLatin1String("anonymous"))
        password = QStringLiteral("anonymous@");
    if (!password) {
        PrintError(QStringLiteral("tarnwell-sync: no password: set TARNWELL_PASSWORD or run on a terminal"));
        return ExitUsage;
    }

    FtpSyncEngine engine;
    ApplyEngineSettings(engine);
    if (!engine.Connect(host, user, *password, port, !active)) {
        PrintError(engine.GetErrorText());
        return ExitFailed;
    }
    QStringList entries;
    if (!engine.ListRemoteDir(path, &entries) && engine.Client().LastError() != FtpError::None) {
        PrintError(engine.GetErrorText());
        return ExitFailed;
    }
    // One write for the whole listing: a line at a time costs more than the parse.
    if (!entries.isEmpty())
        PrintLine(entries.join(u'\n'));
    return ExitOk;
}
