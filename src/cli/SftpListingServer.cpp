/*
 * Fills a ListingServer for an SFTP login. At most one secret is asked for on the terminal: the
 * passphrase with a key file, the password without one.
 */
#include "cli/SftpListingServer.h"

#include "cli/SshOptions.h"

#include <pwd.h>
#include <unistd.h>

namespace {

QString LocalAccountName()
{
    const passwd* account = getpwuid(geteuid());
    return account ? QString::fromLocal8Bit(account->pw_name) : QString::fromLocal8Bit(qgetenv("USER"));
}

} // namespace

ListingServer SftpListingServer(const QString& host, quint16 port, const std::optional<QString>& user, const SshOptions& ssh)
{
    ListingServer server;
    server.Protocol = JobProtocol::Sftp;
    server.Host = host;
    server.Port = port;
    server.User = user.value_or(LocalAccountName());
    server.SshHostKey = ssh.HostKey;
    server.SshKeyFile = ssh.KeyFile;
    server.SshKeyPass = ssh.ReadPassphrase();
    // Needs server.User set already, since the prompt shows it.
    server.Password = ssh.ReadPassword(server.User, host);
    return server;
}
