/*
 * Connects to an SFTP server, lists one folder and prints it in the tab-separated form of ls. The
 * secrets are read before connecting, and either step's failure prints its reason and returns
 * ExitFailed.
 */
#include "cli/SftpListCommand.h"

#include "cli/CommandOutput.h"
#include "cli/ExitStatus.h"
#include "cli/HostKeyAdvice.h"
#include "cli/SshOptions.h"
#include "platform/PrintableText.h"
#include "sftp/SftpClient.h"

#include <QStringList>

#include <pwd.h>
#include <unistd.h>

namespace {

QString LocalAccountName()
{
    // The account comes from the effective user ID; USER is only the fallback when that ID has no
    // passwd entry.
    const passwd* account = getpwuid(geteuid());
    return account ? QString::fromLocal8Bit(account->pw_name) : QString::fromLocal8Bit(qgetenv("USER"));
}

} // namespace

int ListSftpFolder(const QString& host, quint16 port, const std::optional<QString>& user, const QString& path,
    const SshOptions& ssh)
{
    SftpConnectOptions options;
    options.Host = host;
    options.Port = port;
    options.User = user.value_or(LocalAccountName());
    options.PinnedFingerprint = ssh.HostKey;
    options.KeyFile = ssh.KeyFile;
    options.KeyPassphrase = ssh.ReadPassphrase();
    // Comes after User is set, because the prompt names the login.
    options.Password = ssh.ReadPassword(options.User, host);

    SftpClient client;
    const SftpOutcome connected = client.Connect(options);
    if (!connected.IsOk()) {
        PrintError(SftpOutcomeText(connected));
        PrintHostKeyAdvice(connected, host);
        return ExitFailed;
    }
    // An SFTP server resolves "." to the folder the login starts in.
    const SftpResult<QList<SftpEntry>> listed = client.List(path.isEmpty() ? QByteArray(".") : path.toUtf8());
    if (!listed.IsOk()) {
        PrintError(SftpOutcomeText(listed.Outcome));
        return ExitFailed;
    }
    // As ls prints an FTP folder: links by what they lead to, nothing else.
    QStringList lines;
    for (const SftpEntry& entry : listed.Value) {
        const QString name = EscapeControls(QString::fromUtf8(entry.Name));
        // Entries that are neither directory nor file, such as sockets, get no line.
        if (entry.IsDirectory())
            lines.append(QStringLiteral("dir\t-\t") + name);
        else if (entry.IsFile())
            lines.append(QStringLiteral("file\t%1\t").arg(entry.Size) + name);
    }
    if (!lines.isEmpty())
        PrintLine(lines.join(u'\n'));
    return ExitOk;
}
