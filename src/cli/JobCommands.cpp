/*
 * Turns command-line arguments into reads and changes of one job file, whose path is the only
 * state kept between calls. Each command parses its arguments first and only then builds its own
 * SyncCore on that path and loads it, so a usage error returns before the job file is touched.
 * List walks the slots and prints a row for each one in use. Add gathers options and secrets into
 * a JobForm, has it checked, turns it into a SyncJob and stores that. SetEnabled and Remove hand
 * ChangeSlot a command name and a callback, and it does the rest.
 */
#include "cli/JobCommands.h"

#include "cli/CommandOutput.h"
#include "cli/CommandParser.h"
#include "cli/CoreStatus.h"
#include "cli/ExitStatus.h"
#include "cli/PasswordPrompt.h"
#include "cli/SshOptions.h"
#include "cli/TlsOptions.h"
#include "ftp/ServerAddressText.h"
#include "core/SyncCore.h"
#include "jobs/JobForm.h"
#include "platform/PrintableText.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

QString Flag(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

// Interval as "1h30m", "2h" or "45m".
bool ParseInterval(const QString& text, quint32* hours, quint32* minutes)
{
    // Hours come before minutes, and either part may be missing: "1h30m" gives 1 and 30, "45m"
    // gives 0 and 45, "30m1h" fails. Minutes are not carried over into hours, so "90m" stays 0 and
    // 90. Nine digits at most keep each number within 32 bits.
    static const QRegularExpression pattern(QStringLiteral("^(?:(\\d{1,9})h)?(?:(\\d{1,9})m)?$"));
    const QRegularExpressionMatch match = pattern.match(text);
    // With both parts optional the pattern also matches an empty text, which has to be refused
    // separately or it would pass as 0 hours and 0 minutes.
    if (text.isEmpty() || !match.hasMatch())
        return false;
    *hours = match.captured(1).toUInt();
    *minutes = match.captured(2).toUInt();
    return true;
}

// A line break or NUL would end the password in the job file and start another key.
bool HasLineBreak(const QString& value)
{
    // TAB and ESC pass here, unlike in --host or --user, because list prints neither the password
    // nor the passphrase.
    return value.contains(u'\r') || value.contains(u'\n') || value.contains(QChar(0));
}

int TakeSlot(const CommandParser& parser, int* slot)
{
    // Writes the slot only on success; otherwise it returns the usage status and leaves the
    // caller's value alone. With no argument or several, such as "3 4", toInt is not called and ok
    // stays false, so a wrong count and a wrong number end in the same message.
    const QStringList positionals = parser.Positionals();
    bool ok = false;
    const int index = positionals.size() == 1 ? positionals[0].toInt(&ok) : -1;
    if (!ok || !JobTable::IsValidIndex(index))
        return UsageError(QStringLiteral("expected one slot number from 0 to %1").arg(JobTable::MaxJobs - 1));
    *slot = index;
    return ExitOk;
}

} // namespace

JobCommands::JobCommands(QString jobFilePath)
    : JobFilePath(std::move(jobFilePath))
{
}

int JobCommands::List(const QStringList& arguments)
{
    CommandParser parser(QStringLiteral("tarnwell-sync list"), QStringLiteral("tarnwell-sync list"));
    // Parse returns a status when the command is to end here, and nothing when it should go on.
    if (const std::optional<int> status = parser.Parse(arguments))
        return *status;
    if (!parser.Positionals().isEmpty())
        return UsageError(QStringLiteral("list takes no arguments"));
    // No status sink is passed and the texts of the last runs are not read, as no column below
    // shows them.
    SyncCore core(nullptr, JobFilePath, SyncCore::LastRunTexts::NotRead);
    if (!LoadOrReport(core))
        return ExitJobFile;
    int shown = 0;
    for (int index = 0; index < JobTable::MaxJobs; ++index) {
        const SyncJob job = core.Table().Slot(index);
        if (!job.IsInUse())
            continue;
        // The columns have a fixed order and no heading, so whatever reads them goes by position.
        // The last three are the enabled, passive and single-file flags: an enabled job in active
        // mode that syncs a folder ends in 1, 0, 0.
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
    // An empty table is no failure: the note goes out through PrintError, apart from the rows, and
    // the status is still ExitOk.
    if (shown == 0)
        PrintError(QStringLiteral("(no jobs in %1)").arg(JobFilePath));
    return ExitOk;
}

int JobCommands::Add(const QStringList& arguments)
{
    CommandParser parser(QStringLiteral("tarnwell-sync add"),
        QStringLiteral("tarnwell-sync add --host H [--port N] --user U --remote PATH --local PATH (--down|--up) "
                       "--interval 1h30m [--pasv] [--file] [--enable] [--tls explicit|implicit [--tls-fingerprint SHA256]] "
                       "[--sftp [--ssh-host-key SHA256:...] [--ssh-key FILE]] [--exclude PATTERN]... [--include PATTERN]... [--speed-limit KIB|TIMETABLE]"));
    parser.AddValue(QStringLiteral("host"), QStringLiteral("The server."), QStringLiteral("H"));
    parser.AddValue(QStringLiteral("port"), QStringLiteral("Its port, 21 (22 with --sftp) unless given."), QStringLiteral("N"));
    parser.AddValue(QStringLiteral("user"), QStringLiteral("The login."), QStringLiteral("U"));
    parser.AddValue(QStringLiteral("remote"), QStringLiteral("The remote location."), QStringLiteral("PATH"));
    parser.AddValue(QStringLiteral("local"), QStringLiteral("The local location."), QStringLiteral("PATH"));
    parser.AddValue(QStringLiteral("interval"), QStringLiteral("Hours and minutes between runs: 2h, 45m, 1h30m."),
        QStringLiteral("TIME"));
    parser.AddFlag(QStringLiteral("down"), QStringLiteral("Download: remote to local."));
    parser.AddFlag(QStringLiteral("up"), QStringLiteral("Upload: local to remote."));
    parser.AddFlag(QStringLiteral("pasv"), QStringLiteral("Passive mode."));
    parser.AddFlag(QStringLiteral("file"), QStringLiteral("The locations name one file."));
    parser.AddFlag(QStringLiteral("enable"), QStringLiteral("Enable the job at once."));
    parser.AddValue(QStringLiteral("exclude"),
        QStringLiteral("Leaves out what matches, as in .gitignore (*, ?, ** across folders, a leading or inner / anchors "
                       "at the job's root, a trailing / matches folders only); may be given again."),
        QStringLiteral("PATTERN"));
    parser.AddValue(QStringLiteral("include"),
        QStringLiteral("Takes back what an --exclude left out (the ! of .gitignore); may be given again."),
        QStringLiteral("PATTERN"));
    parser.AddValue(QStringLiteral("speed-limit"),
        QStringLiteral("This job's limit in KiB/s (0 or off for none), or a timetable such as \"08:00,512 18:00,off\"; "
                       "without it the SpeedLimit setting applies."),
        QStringLiteral("LIMIT"));
    TlsOptions::AddTo(parser);
    SshOptions::AddTo(parser);
    if (const std::optional<int> status = parser.Parse(arguments))
        return *status;
    if (!parser.Positionals().isEmpty())
        return UsageError(QStringLiteral("add takes no positional arguments"));
    // These two may be given several times and are kept as lists, while the other options are read
    // as one value each.
    const QStringList excluded = parser.Values(QStringLiteral("exclude"));
    const QStringList included = parser.Values(QStringLiteral("include"));
    const QString speedLimit = parser.Value(QStringLiteral("speed-limit")).value_or(QString());

    const std::optional<QString> host = parser.Value(QStringLiteral("host"));
    const std::optional<QString> port = parser.Value(QStringLiteral("port"));
    const std::optional<QString> user = parser.Value(QStringLiteral("user"));
    const std::optional<QString> remote = parser.Value(QStringLiteral("remote"));
    const std::optional<QString> local = parser.Value(QStringLiteral("local"));
    const std::optional<QString> interval = parser.Value(QStringLiteral("interval"));
    const bool down = parser.IsSet(QStringLiteral("down"));
    const bool up = parser.IsSet(QStringLiteral("up"));
    // Only --host and --user are refused here for being empty. An empty --remote gets its own
    // message below, an empty --interval fails in ParseInterval, and an empty --local is passed on
    // to the form as it is.
    if (!host || host->isEmpty() || !user || user->isEmpty() || !remote || !local || !interval)
        return UsageError(QStringLiteral("add needs --host, --user, --remote, --local and --interval"));
    // A line break would start another key of the job file, and TAB or ESC
    // would forge columns of "list" or take over the terminal that shows it.
    for (const auto& [name, value] : {std::pair {"--host", *host}, std::pair {"--user", *user},
             std::pair {"--remote", *remote}, std::pair {"--local", *local}}) {
        if (HasControls(value))
            return UsageError(QStringLiteral("%1 must not hold control characters (line breaks, TAB, ESC and the like)")
                                  .arg(QLatin1String(name)));
    }
    if (remote->isEmpty())
        return UsageError(QStringLiteral("--remote must name a remote location"));
    // Equal values mean that both were given or neither was; after this check, up alone tells the
    // direction.
    if (up == down)
        return UsageError(QStringLiteral("add needs exactly one of --down and --up"));
    // The TLS options have to be read first, because SshOptions::Read looks at tls.Mode to refuse
    // --sftp together with --tls.
    TlsOptions tls;
    if (const std::optional<int> status = tls.Read(parser))
        return *status;
    SshOptions ssh;
    if (const std::optional<int> status = ssh.Read(parser, tls))
        return *status;

    JobForm form;
    form.Passive = parser.IsSet(QStringLiteral("pasv"));
    form.IsFile = parser.IsSet(QStringLiteral("file"));
    form.Enabled = parser.IsSet(QStringLiteral("enable"));
    ServerAddressText address;
    if (!ServerAddressText::Parse(*host, true, &address) || address.Host.isEmpty())
        return UsageError(QStringLiteral("--host takes a name, an address, [IPv6 address] or [IPv6 address]:port"));
    // A port written in --host wins over the default, which depends on the protocol and, for FTP,
    // on the TLS mode. An explicit --port is then checked against it.
    form.Port = address.Port.value_or(ssh.Sftp ? DefaultSftpPort : DefaultFtpPort(tls.Mode));
    if (port) {
        bool ok = false;
        const uint number = port->toUInt(&ok);
        // The range is checked before the number is narrowed to 16 bits; without that, 65558 would
        // turn into port 22.
        if (!ok || number == 0 || number > 65535)
            return UsageError(QStringLiteral("--port must be a number from 1 to 65535"));
        // The port may be given in both places as long as they agree: "[::1]:2121" with --port
        // 2121 passes, with --port 2122 it is refused rather than one of them silently winning.
        if (address.Port && *address.Port != number)
            return UsageError(QStringLiteral("--port and the port in --host differ"));
        form.Port = quint16(number);
    }
    if (!ParseInterval(*interval, &form.Hours, &form.Minutes))
        return UsageError(QStringLiteral("--interval takes hours and minutes such as 1h30m, 2h or 45m"));

    form.Host = address.Host;
    form.User = *user;
    form.RemoteLocation = *remote;
    form.Upload = up;
    // A job runs from wherever the program was started; keep its location absolute.
    form.LocalLocation = local->isEmpty() ? QString() : QDir::cleanPath(QFileInfo(*local).absoluteFilePath());
    form.Exclude = excluded;
    form.Include = included;
    form.SpeedLimit = speedLimit;
    // The form is checked before any secret is asked for, so a refused job costs the user no
    // prompt.
    const QString refusal = form.Check();
    if (!refusal.isEmpty())
        return UsageError(refusal);

    // An SFTP login may go on with an empty password, since a key file or the SSH agent can take
    // its place. FTP has no such substitute, so a missing or empty password ends the command.
    if (ssh.Sftp) {
        form.Pass = ssh.ReadPassword(form.User, form.Host);
    } else {
        const std::optional<QString> password
            = ReadPassword(QStringLiteral("Password for %1@%2: ").arg(form.User, form.Host));
        if (!password || password->isEmpty())
            return UsageError(QStringLiteral("no password: set TARNWELL_PASSWORD or run on a terminal"));
        form.Pass = *password;
    }
    if (HasLineBreak(form.Pass))
        return UsageError(QStringLiteral("the password must not hold a line break or NUL"));
    // Without --ssh-key this is empty and nothing is asked.
    const QString passphrase = ssh.ReadPassphrase();
    if (HasLineBreak(passphrase))
        return UsageError(QStringLiteral("the passphrase must not hold a line break or NUL"));

    // Loaded only now, after the prompts, so the core does not exist while the program waits for
    // the user to type.
    SyncCore core(nullptr, JobFilePath, SyncCore::LastRunTexts::NotRead);
    if (!LoadOrReport(core))
        return ExitJobFile;
    // The form makes the basic job; the TLS and SSH settings are then set on the job directly. The
    // SSH ones are written for SFTP only, so an FTP job keeps the values that ToJob gave it.
    SyncJob job = form.ToJob(core.Table().Now());
    job.TLS = tls.Mode;
    job.TLSFingerprint = tls.Fingerprint;
    if (ssh.Sftp) {
        job.Protocol = JobProtocol::Sftp;
        job.SSHHostKey = ssh.HostKey;
        job.SSHKeyFile = ssh.KeyFile;
        job.SSHKeyPass = passphrase;
    }
    int slot = -1;
    const int status = ReportChange(core, core.StoreJob(job, -1, &slot), slot);
    // The number is printed only once the change has gone through, so a script can take it from
    // the output and pass it to enable, disable or remove.
    if (status == ExitOk)
        PrintLine(QString::number(slot));
    return status;
}

int JobCommands::SetEnabled(const QStringList& arguments, bool enabled)
{
    // The flag is captured by value; ChangeSlot calls the function before it returns and does not
    // keep it.
    return ChangeSlot(enabled ? QStringLiteral("enable") : QStringLiteral("disable"), arguments,
        [enabled](SyncCore& core, int slot) { return core.SetJobEnabled(slot, enabled); });
}

int JobCommands::Remove(const QStringList& arguments)
{
    return ChangeSlot(QStringLiteral("remove"), arguments, [](SyncCore& core, int slot) { return core.DeleteJob(slot); });
}

int JobCommands::ChangeSlot(const QString& name, const QStringList& arguments,
    const std::function<SyncCore::ChangeResult(SyncCore&, int)>& change)
{
    CommandParser parser(QStringLiteral("tarnwell-sync ") + name, QStringLiteral("tarnwell-sync %1 SLOT").arg(name));
    // The upper bound is written out in this help text, while the message in TakeSlot follows
    // JobTable::MaxJobs by itself; a change of that constant has to be carried over here by hand.
    parser.AddPositional(QStringLiteral("SLOT"), QStringLiteral("The job's slot, 0 to 98."));
    if (const std::optional<int> status = parser.Parse(arguments))
        return *status;
    int slot = -1;
    if (const int status = TakeSlot(parser, &slot); status != ExitOk)
        return status;
    SyncCore core(nullptr, JobFilePath, SyncCore::LastRunTexts::NotRead);
    if (!LoadOrReport(core))
        return ExitJobFile;
    // The callback runs only on a loaded core and with an index TakeSlot has accepted, so
    // callbacks need no checks of their own for either. ReportChange turns its result into the
    // exit status.
    return ReportChange(core, change(core, slot), slot);
}
