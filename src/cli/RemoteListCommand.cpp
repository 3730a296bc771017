/*
 * Lists one remote folder over FTP or SFTP and prints an entry per line. Options, host and port
 * are settled first, then the login's secrets are read into a ListingServer, the one form in which
 * both protocols reach RemoteListing. The connection is opened, the path resolved to a folder and
 * that folder listed, in this order, each step needing the one before.
 */
#include "cli/RemoteListCommand.h"

#include "cli/CommandOutput.h"
#include "cli/CommandParser.h"
#include "cli/ExitStatus.h"
#include "cli/PasswordPrompt.h"
#include "cli/HostKeyAdvice.h"
#include "cli/SftpListingServer.h"
#include "cli/SshOptions.h"
#include "cli/TlsOptions.h"
#include "core/RemoteListing.h"
#include "jobs/JobProtocol.h"
#include "ftp/ServerAddressText.h"
#include "platform/PrintableText.h"

int RunRemoteListCommand(const QStringList& arguments)
{
    const QString synopsis = QStringLiteral(
        "tarnwell-sync ls [--port N] [--user U] [--active] [--tls explicit|implicit [--tls-fingerprint SHA256]] "
        "[--sftp [--ssh-host-key SHA256:...] [--ssh-key FILE]] HOST [PATH]");
    CommandParser parser(QStringLiteral("tarnwell-sync ls"), synopsis);
    parser.AddValue(QStringLiteral("port"), QStringLiteral("The server's port, 21 unless given."), QStringLiteral("N"));
    parser.AddValue(QStringLiteral("user"), QStringLiteral("The login, anonymous unless given."), QStringLiteral("U"));
    parser.AddFlag(QStringLiteral("active"), QStringLiteral("Active mode instead of passive."));
    TlsOptions::AddTo(parser);
    SshOptions::AddTo(parser);
    parser.AddPositional(QStringLiteral("HOST"), QStringLiteral("The FTP server."));
    parser.AddPositional(QStringLiteral("PATH"), QStringLiteral("The remote directory (the login's own by default)."),
        QStringLiteral("[PATH]"));
    if (const std::optional<int> status = parser.Parse(arguments))
        return *status;
    const QString user = parser.Value(QStringLiteral("user")).value_or(QStringLiteral("anonymous"));
    const bool active = parser.IsSet(QStringLiteral("active"));
    const QStringList positionals = parser.Positionals();
    // One argument is the host alone, two are host and path.
    if (positionals.isEmpty() || positionals.size() > 2)
        return UsageError(QStringLiteral("usage: ") + synopsis);
    // Read before the SSH options, which are checked against the TLS mode.
    TlsOptions tls;
    if (const std::optional<int> status = tls.Read(parser))
        return *status;
    SshOptions ssh;
    if (const std::optional<int> status = ssh.Read(parser, tls))
        return *status;
    ServerAddressText address;
    if (!ServerAddressText::Parse(positionals[0], true, &address) || address.Host.isEmpty())
        return UsageError(QStringLiteral("HOST is a name, an address, [IPv6 address] or [IPv6 address]:port"));
    // The port in HOST comes first, then the protocol's default; a --port given below must match
    // the former and replaces the latter.
    quint16 port = address.Port.value_or(ssh.Sftp ? DefaultSftpPort : DefaultFtpPort(tls.Mode));
    if (const std::optional<QString> portText = parser.Value(QStringLiteral("port"))) {
        bool ok = false;
        const uint number = portText->toUInt(&ok);
        if (!ok || number == 0 || number > 65535)
            return UsageError(QStringLiteral("--port must be a number from 1 to 65535"));
        if (address.Port && *address.Port != number)
            return UsageError(QStringLiteral("--port and the port in HOST differ"));
        port = quint16(number);
    }
    const QString host = address.Host;
    // Empty when no PATH was given, which stands for the login's own directory.
    const QString path = positionals.value(1);
    ListingServer server;
    if (ssh.Sftp) {
        // Passes on the option as given, not the user variable: its "anonymous" default is meant
        // for FTP, while an SFTP login without --user takes the local account's name.
        server = SftpListingServer(host, port, parser.Value(QStringLiteral("user")), ssh);
    } else {
        std::optional<QString> password = ReadPassword(QStringLiteral("Password for %1@%2: ").arg(user, host));
        // Applies only when no password could be read, as in a script without a terminal. On a
        // terminal an anonymous user is still asked, and an empty answer is kept as it is.
        if (!password && user == QLatin1String("anonymous"))
            password = QStringLiteral("anonymous@");
        if (!password) {
            PrintError(QStringLiteral("tarnwell-sync: no password: set TARNWELL_PASSWORD or run on a terminal"));
            return ExitUsage;
        }
        server = {host, user, *password, port, !active, tls.Mode, tls.Fingerprint, JobProtocol::Ftp, {}, {}, {}};
    }

    RemoteListing listing;
    const CancelTokenPtr cancel = CancelToken::Create();
    // The same result is carried through all three steps, and a failed one keeps the later ones
    // from running, so the error printed below is that of the first failure.
    ListingResult result = listing.Connect(server, cancel);
    ServerPath folder;
    if (result.Succeeded())
        result = listing.Resolve(path, cancel, &folder);
    QList<FtpFindRecord> entries;
    if (result.Succeeded())
        result = listing.List(folder, cancel, &entries);
    if (!result.Succeeded()) {
        PrintError(result.ErrorText);
        PrintHostKeyAdvice(result, host);
        return ExitFailed;
    }
    // "file", the size and the name, or "dir", "-" and the name; the name
    // last and escaped, so neither a colon nor a line break in it misleads.
    QStringList lines;
    lines.reserve(entries.size());
    // A file a.txt of 120 bytes gives "file", "120" and "a.txt", separated by tabs. A directory
    // has "-" for its size, so each line has three columns.
    for (const FtpFindRecord& entry : std::as_const(entries)) {
        lines.append((entry.IsDirectory ? QStringLiteral("dir\t-\t") : QStringLiteral("file\t%1\t").arg(entry.Size))
            + EscapeControls(entry.Name));
    }
    // One write for the whole listing: a line at a time costs more than the parse.
    if (!lines.isEmpty())
        PrintLine(lines.join(u'\n'));
    return ExitOk;
}
