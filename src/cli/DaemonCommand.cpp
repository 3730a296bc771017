/*
 * Parses the arguments, then runs the sync service in this process with its status lines going to
 * the console, which lives on this stack and so outlasts the call that uses its address.
 */
#include "cli/DaemonCommand.h"

#include "cli/CommandParser.h"
#include "cli/ConsoleStatusSink.h"
#include "cli/ExitStatus.h"
#include "service/ServiceRunner.h"

int RunDaemonCommand(const QStringList& arguments, const QString& jobFilePath)
{
    CommandParser parser(QStringLiteral("tarnwell-sync daemon"), QStringLiteral("tarnwell-sync daemon"));
    if (const std::optional<int> status = parser.Parse(arguments))
        return *status;
    if (!parser.Positionals().isEmpty())
        return UsageError(QStringLiteral("daemon takes no arguments"));
    ConsoleStatusSink console;
    ServiceRunOptions options;
    options.RequireServiceManager = false;
    options.JobFilePath = jobFilePath;
    options.StatusLines = &console;
    // Any non-zero result of the service becomes 2.
    return RunSyncService(options) == 0 ? ExitOk : ExitJobFile;
}
