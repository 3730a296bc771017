#include "cli/JobCommands.h"

#include "cli/CommandOutput.h"
#include "cli/ExitStatus.h"
#include "cli/PasswordPrompt.h"
#include "jobs/JobFile.h"
#include "jobs/JobForm.h"
#include "jobs/JobTable.h"
#include "core/AppSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

QString Flag(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

int Usage(const QString& message)
{
    PrintError(QStringLiteral("tarnwell-sync: ") + message);
    return ExitUsage;
}

// Interval as "1h30m", "2h" or "45m".
bool ParseInterval(const QString& text, quint32* hours, quint32* minutes)
{
    static const QRegularExpression pattern(QStringLiteral("^(?:(\\d{1,9})h)?(?:(\\d{1,9})m)?$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (text.isEmpty() || !match.hasMatch())
        return false;
    *hours = match.captured(1).toUInt();
    *minutes = match.captured(2).toUInt();
    return true;
}

// The job table of one job file, loaded for a command and saved after it.
class LoadedJobs {
public:
    explicit LoadedJobs(const QString& path)
        : File(Table, path, AppSettings(QString::fromLatin1(MainProgramName)).JobFileCodePage())
        , Path(path)
    {
    }

    bool Load()
    {
        if (File.LoadJobFile())
            return true;
        PrintError(QStringLiteral("tarnwell-sync: cannot read the job file %1: %2").arg(Path, File.ErrorString()));
        return false;
    }

    int Save()
    {
        if (!File.SaveJobFile()) {
            PrintError(QStringLiteral("tarnwell-sync: cannot write the job file %1: %2").arg(Path, File.ErrorString()));
            return ExitJobFile;
        }
        return ExitOk;
    }

    JobTable Table;

private:
    JobFile File;
    QString Path;
};

// SLOT as the only positional argument.
int TakeSlot(ArgumentList& arguments, int* slot)
{
    const QStringList positionals = arguments.TakePositionals();
    if (arguments.HasError())
        return Usage(arguments.Error());
    bool ok = false;
    const int index = positionals.size() == 1 ? positionals[0].toInt(&ok) : -1;
    if (!ok || !JobTable::IsValidIndex(index))
        return Usage(QStringLiteral("expected one slot number from 0 to %1").arg(JobTable::MaxJobs - 1));
    *slot = index;
    return ExitOk;
}

bool HoldsJob(const JobTable& table, int slot)
{
    if (table.Slot(slot).IsInUse())
        return true;
    PrintError(QStringLiteral("tarnwell-sync: slot %1 holds no job").arg(slot));
    return false;
}

} // namespace

JobCommands::JobCommands(QString jobFilePath)
    : JobFilePath(std::move(jobFilePath))
{
}

int JobCommands::List(ArgumentList& arguments)
{
    arguments.TakePositionals();
    if (arguments.HasError())
        return Usage(arguments.Error());
    LoadedJobs jobs(JobFilePath);
    if (!jobs.Load())
        return ExitJobFile;
    int shown = 0;
    for (int index = 0; index < JobTable::MaxJobs; ++index) {
        const SyncJob job = jobs.Table.Slot(index);
        if (!job.IsInUse())
            continue;
        PrintLine(QStringList {
            QString::number(index),
            job.Host,
            QString::number(job.Port),
            job.User,
            job.RemoteDir,
            job.LocalDir,
            job.Action ? QStringLiteral("up") : QStringLiteral("down"),
            QString::number(job.TmInterVal),
            Flag(job.Enabled),
            Flag(job.PASV),
            Flag(job.IsFile),
        }.join(u'\t'));
        ++shown;
    }
    if (shown == 0)
        PrintError(QStringLiteral("(no jobs in %1)").arg(JobFilePath));
    return ExitOk;
}

int JobCommands::Add(ArgumentList& arguments)
{
    JobForm form;
    const std::optional<QString> host = arguments.TakeValue(QStringLiteral("host"));
    const std::optional<QString> port = arguments.TakeValue(QStringLiteral("port"));
    const std::optional<QString> user = arguments.TakeValue(QStringLiteral("user"));
    const std::optional<QString> remote = arguments.TakeValue(QStringLiteral("remote"));
    const std::optional<QString> local = arguments.TakeValue(QStringLiteral("local"));
    const std::optional<QString> interval = arguments.TakeValue(QStringLiteral("interval"));
    const bool down = arguments.TakeFlag(QStringLiteral("down"));
    const bool up = arguments.TakeFlag(QStringLiteral("up"));
    form.Passive = arguments.TakeFlag(QStringLiteral("pasv"));
    form.IsFile = arguments.TakeFlag(QStringLiteral("file"));
    form.Enabled = arguments.TakeFlag(QStringLiteral("enable"));
    if (!arguments.TakePositionals().isEmpty() && !arguments.HasError())
        return Usage(QStringLiteral("add takes no positional arguments"));
    if (arguments.HasError())
        return Usage(arguments.Error());
    if (!host || host->isEmpty() || !user || user->isEmpty() || !remote || !local || !interval)
        return Usage(QStringLiteral("add needs --host, --user, --remote, --local and --interval"));
    if (up == down)
        return Usage(QStringLiteral("add needs exactly one of --down and --up"));
    if (port) {
        bool ok = false;
        const uint number = port->toUInt(&ok);
        if (!ok || number == 0 || number > 65535)
            return Usage(QStringLiteral("--port must be a number from 1 to 65535"));
        form.Port = quint16(number);
    }
    if (!ParseInterval(*interval, &form.Hours, &form.Minutes))
        return Usage(QStringLiteral("--interval takes hours and minutes such as 1h30m, 2h or 45m"));

    form.Host = *host;
    form.User = *user;
    form.RemoteLocation = *remote;
    form.Upload = up;
    // A job runs from wherever the program was started; keep its location absolute.
    form.LocalLocation = local->isEmpty() ? QString() : QDir::cleanPath(QFileInfo(*local).absoluteFilePath());
    const QString refusal = form.Check();
    if (!refusal.isEmpty())
        return Usage(refusal);

    const std::optional<QString> password = ReadPassword(QStringLiteral("Password for %1@%2: ").arg(form.User, form.Host));
    if (!password || password->isEmpty())
        return Usage(QStringLiteral("no password: set TARNWELL_PASSWORD or run on a terminal"));
    form.Pass = *password;

    LoadedJobs jobs(JobFilePath);
    if (!jobs.Load())
        return ExitJobFile;
    const int slot = jobs.Table.StoreJob(form.ToJob(jobs.Table.Now()));
    if (slot < 0) {
        PrintError(QStringLiteral("tarnwell-sync: the job table is full (%1 jobs)").arg(JobTable::MaxJobs));
        return ExitFailed;
    }
    const int status = jobs.Save();
    if (status == ExitOk)
        PrintLine(QString::number(slot));
    return status;
}

int JobCommands::ChangeJob(ArgumentList& arguments, const std::function<void(JobTable&, int)>& change)
{
    int slot = -1;
    if (const int status = TakeSlot(arguments, &slot); status != ExitOk)
        return status;
    LoadedJobs jobs(JobFilePath);
    if (!jobs.Load())
        return ExitJobFile;
    if (!HoldsJob(jobs.Table, slot))
        return ExitFailed;
    change(jobs.Table, slot);
    return jobs.Save();
}

int JobCommands::SetEnabled(ArgumentList& arguments, bool enabled)
{
    return ChangeJob(arguments, [enabled](JobTable& table, int slot) {
        if (table.Slot(slot).Enabled != enabled)
            table.ToggleJob(slot);
    });
}

int JobCommands::Remove(ArgumentList& arguments)
{
    return ChangeJob(arguments, [](JobTable& table, int slot) { table.DeleteJob(slot); });
}
