/*
 * Reads the options that stand before the command word, works out which job file is meant, and
 * hands the remaining arguments to the code for that command, whose return value becomes the exit
 * status. The checks run from cheap to specific: raw argument bytes first, then this parser's own
 * options, then help and version, and only then the job file. Help and version therefore answer
 * without a job file being looked for. The command's own options are not understood here; they
 * travel on in the rest list.
 */
#include "cli/CommandOutput.h"
#include "cli/CommandParser.h"
#include "cli/DaemonCommand.h"
#include "cli/ExitStatus.h"
#include "cli/HistoryCommand.h"
#include "cli/JobCommands.h"
#include "cli/RemoteListCommand.h"
#include "cli/RunCommand.h"
#include "jobs/JobFileLocation.h"
#include "platform/CoreDumps.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringDecoder>

namespace {

const char* const CommandsText =
    "Commands:\n"
    "  list                         the jobs, one a line, tab-separated\n"
    "  add --host H [--port N] --user U --remote PATH --local PATH (--down|--up)\n"
    "      --interval 1h30m [--pasv] [--file] [--enable]\n"
    "      [--tls explicit|implicit [--tls-fingerprint SHA256]]\n"
    "      [--sftp [--ssh-host-key SHA256:...] [--ssh-key FILE]]\n"
    "                               store a job (password from TARNWELL_PASSWORD or asked for)\n"
    "  enable SLOT | disable SLOT   enable or suspend a job\n"
    "  remove SLOT                  delete a job\n"
    "  ls [--port N] [--user U] [--active] [--tls explicit|implicit\n"
    "      [--tls-fingerprint SHA256]] [--sftp [--ssh-host-key SHA256:...]\n"
    "      [--ssh-key FILE]] HOST [PATH]\n"
    "                               list a remote directory\n"
    "  run [--dry-run] [SLOT...]    run jobs now (default: every enabled job)\n"
    "  daemon                       run the enabled jobs on their schedule until stopped\n"
    "  history [SLOT]               past runs, newest first, with the files that failed\n"
    "\"tarnwell-sync COMMAND --help\" describes one command.";

QString SourceText(JobFileLocation::Source source)
{
    // Portable leaves the switch and shares the return below it, so the function has a text to
    // return on every path.
    switch (source) {
    case JobFileLocation::Source::Option:
        return QStringLiteral("given with --job-file");
    case JobFileLocation::Source::Environment:
        return QStringLiteral("given by TARNWELL_JOB_FILE");
    case JobFileLocation::Source::Installed:
        return QStringLiteral("the job file of this machine's installed Tarnwell");
    case JobFileLocation::Source::Portable:
        break;
    }
    return QStringLiteral("beside the program");
}

// Qt would turn bytes that are no UTF-8 into U+FFFD, and store or send a name nobody gave.
int FirstArgumentNotUtf8(int argc, char* argv[])
{
    // Counting starts at 1 because argv[0] is the program itself; that also leaves 0 free to mean
    // that no argument is bad.
    for (int index = 1; index < argc; ++index) {
        // A new decoder for each argument keeps an error in one from showing up in the next.
        // Stateless makes a sequence cut off at the end of an argument an error too, instead of a
        // remainder kept for a later call.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // Decoding happens only when the decoder's result is converted to a QString, so hasError()
        // below depends on this variable although its text is not used.
        const QString decoded = decoder(QByteArrayView(argv[index]));
        if (decoder.hasError())
            return index;
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    // The process holds decrypted passwords; a crash must not write them out.
    DisableCoreDumps();
    QCoreApplication application(argc, argv);
    // This looks at the raw argv, because in application.arguments() the bytes are already decoded
    // and the damage could no longer be told from a real U+FFFD.
    if (const int bad = FirstArgumentNotUtf8(argc, argv); bad != 0)
        return UsageError(QStringLiteral("argument %1 is not valid UTF-8").arg(bad));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Shows, changes and runs the sync jobs of Tarnwell's job file."));
    // Parsing of options stops at the command word. In "--verbose add --host H" only --verbose is
    // taken here, and "add", "--host" and "H" come out as positional arguments. Without this mode
    // --host would be an unknown option, and "run --help" would print the general help.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption help(QStringList {QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Shows this help."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Shows the version."));
    const QCommandLineOption jobFile(QStringLiteral("job-file"),
        QStringLiteral("The job file (default: $TARNWELL_JOB_FILE, else tarnwell.INI beside the program, "
                       "or /var/lib/tarnwell/tarnwell.INI for an installed program)."),
        QStringLiteral("FILE"));
    const QCommandLineOption verbose(QStringLiteral("verbose"), QStringLiteral("Says on standard error which job file is used."));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(jobFile);
    parser.addOption(verbose);
    parser.addPositionalArgument(QStringLiteral("COMMAND"), QStringLiteral("What to do; see below."), QStringLiteral("COMMAND ..."));
    // parse() only reports an error, where process() would print it and exit by itself, so the
    // exit status stays with UsageError.
    if (!parser.parse(application.arguments()))
        return UsageError(parser.errorText());
    if (parser.isSet(help)) {
        PrintLine(parser.helpText() + QString::fromUtf8(CommandsText));
        return ExitOk;
    }
    if (parser.isSet(version)) {
        PrintLine(QStringLiteral("tarnwell-sync " TARNWELL_VERSION));
        return ExitOk;
    }
    QStringList rest = parser.positionalArguments();
    // A missing command shows the same text as --help, but through PrintError and with ExitUsage,
    // so a script does not take it for success.
    if (rest.isEmpty()) {
        PrintError(parser.helpText() + QString::fromUtf8(CommandsText));
        return ExitUsage;
    }

    // Taking the command out leaves in rest just the arguments that the command's own code parses.
    const QString command = rest.takeFirst();
    // value() is empty both for "--job-file=" and for an option left out. isSet() tells them apart
    // here, before Find gets the bare value and can no longer see the difference.
    if (parser.isSet(jobFile) && parser.value(jobFile).isEmpty())
        return UsageError(QStringLiteral("--job-file must name a file"));
    const JobFileLocation location = JobFileLocation::Find(parser.value(jobFile));
    const QString& jobFilePath = location.Path;
    if (parser.isSet(verbose))
        PrintError(QStringLiteral("tarnwell-sync: job file %1 (%2)").arg(jobFilePath, SourceText(location.From)));
    JobCommands jobs(jobFilePath);
    // Names are compared exactly and with case, so "List" ends up as an unknown command at the
    // bottom.
    if (command == QLatin1String("list"))
        return jobs.List(rest);
    if (command == QLatin1String("add"))
        return jobs.Add(rest);
    if (command == QLatin1String("enable"))
        return jobs.SetEnabled(rest, true);
    if (command == QLatin1String("disable"))
        return jobs.SetEnabled(rest, false);
    if (command == QLatin1String("remove"))
        return jobs.Remove(rest);
    // Of the commands, this one is given no job file: its server comes from its arguments alone.
    if (command == QLatin1String("ls"))
        return RunRemoteListCommand(rest);
    if (command == QLatin1String("run"))
        return RunRunCommand(rest, jobFilePath);
    if (command == QLatin1String("history"))
        return RunHistoryCommand(rest, jobFilePath);
    if (command == QLatin1String("daemon"))
        return RunDaemonCommand(rest, jobFilePath);
    return UsageError(QStringLiteral("unknown command %1; \"tarnwell-sync --help\" lists them").arg(command));
}
