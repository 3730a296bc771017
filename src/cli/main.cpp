#include "cli/ArgumentList.h"
#include "cli/CommandOutput.h"
#include "cli/ExitStatus.h"
#include "cli/JobCommands.h"
#include "cli/RemoteListCommand.h"
#include "cli/RunCommand.h"
#include "jobs/JobFile.h"

#include <QCoreApplication>

namespace {

const char* const UsageText =
    "usage: tarnwell-sync [--job-file FILE] COMMAND ...\n"
    "  list                         the jobs, one a line, tab-separated\n"
    "  add --host H [--port N] --user U --remote PATH --local PATH (--down|--up)\n"
    "      --interval 1h30m [--pasv] [--file] [--enable]\n"
    "                               store a job (password from TARNWELL_PASSWORD or asked for)\n"
    "  enable SLOT | disable SLOT   enable or suspend a job\n"
    "  remove SLOT                  delete a job\n"
    "  ls [--port N] [--user U] [--active] HOST [PATH]\n"
    "                               list a remote directory\n"
    "  run [--dry-run] [SLOT...]    run jobs now (default: every enabled job)\n";

int Usage()
{
    PrintError(QString::fromUtf8(UsageText));
    return ExitUsage;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QStringList rest = application.arguments().mid(1);
    ArgumentList global(rest);
    const std::optional<QString> jobFile = global.TakeValue(QStringLiteral("job-file"));
    if (global.HasError())
        return Usage();
    rest = global.TakeRest();
    if (rest.isEmpty())
        return Usage();

    const QString command = rest.takeFirst();
    ArgumentList arguments(rest);
    const QString jobFilePath = jobFile ? *jobFile : JobFile::JobFilePath();
    JobCommands jobs(jobFilePath);
    if (command == QLatin1String("list"))
        return jobs.List(arguments);
    if (command == QLatin1String("add"))
        return jobs.Add(arguments);
    if (command == QLatin1String("enable"))
        return jobs.SetEnabled(arguments, true);
    if (command == QLatin1String("disable"))
        return jobs.SetEnabled(arguments, false);
    if (command == QLatin1String("remove"))
        return jobs.Remove(arguments);
    if (command == QLatin1String("ls"))
        return RunRemoteListCommand(arguments);
    if (command == QLatin1String("run"))
        return RunRunCommand(arguments, jobFilePath);
    return Usage();
}
