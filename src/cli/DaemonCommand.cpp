#include "cli/DaemonCommand.h"

#include "cli/CommandParser.h"
#include "cli/ConsoleStatusSink.h"
#include "cli/ExitStatus.h"
#include "core/ScheduleHooks.h"
#include "core/ScheduleLoop.h"

namespace {

// A daemon runs the same jobs pass after pass: the files their filters
// leave out would fill its log with the same lines each time.
class DaemonConsole : public ConsoleStatusSink {
public:
    void Excluded(int, const QString&, const QString&) override {}
};

// In the foreground the runs' status lines are the whole output: a terminal
// or a container's log has no service manager to tell and no journal.
class DaemonHooks : public ScheduleHooks {
public:
    CoreEvents& RunEvents() override { return Console; }

private:
    DaemonConsole Console;
};

} // namespace

int RunDaemonCommand(const QStringList& arguments, const QString& jobFilePath)
{
    CommandParser parser(QStringLiteral("tarnwell-sync daemon"), QStringLiteral("tarnwell-sync daemon"));
    if (const std::optional<int> status = parser.Parse(arguments))
        return *status;
    if (!parser.Positionals().isEmpty())
        return UsageError(QStringLiteral("daemon takes no arguments"));
    DaemonHooks hooks;
    ScheduleLoopOptions options;
    options.JobFilePath = jobFilePath;
    return RunScheduleLoop(hooks, options) == 0 ? ExitOk : ExitJobFile;
}
