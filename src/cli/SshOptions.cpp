/*
 * Declares the SSH options, checks them against each other and the TLS mode, and reads the secrets
 * that go with them. Read has to run before the two secret readers, because the KeyFile it fills
 * decides which of them asks on the terminal.
 */
#include "cli/SshOptions.h"

#include "cli/CommandParser.h"
#include "cli/PasswordPrompt.h"
#include "cli/TlsOptions.h"
#include "platform/PrintableText.h"
#include "sftp/SshFingerprint.h"

#include <QDir>
#include <QFileInfo>

void SshOptions::AddTo(CommandParser& parser)
{
    parser.AddFlag(QStringLiteral("sftp"), QStringLiteral("SFTP over SSH instead of FTP (port 22 unless --port is given)."));
    parser.AddValue(QStringLiteral("ssh-host-key"),
        QStringLiteral("With --sftp: accept the server's host key with this fingerprint (as ssh-keygen -l prints it), "
                       "and no other, instead of the known_hosts files."),
        QStringLiteral("SHA256:..."));
    parser.AddValue(QStringLiteral("ssh-key"),
        QStringLiteral("With --sftp: log in with this private key (Ed25519 or ECDSA); its passphrase comes from "
                       "TARNWELL_KEY_PASSPHRASE or is asked for."),
        QStringLiteral("FILE"));
}

std::optional<int> SshOptions::Read(const CommandParser& parser, const TlsOptions& tls)
{
    Sftp = parser.IsSet(QStringLiteral("sftp"));
    const std::optional<QString> hostKey = parser.Value(QStringLiteral("ssh-host-key"));
    const std::optional<QString> keyFile = parser.Value(QStringLiteral("ssh-key"));
    if (!Sftp) {
        // Refused rather than ignored, so nobody believes a host key is pinned on a plain FTP
        // connection.
        if (hostKey || keyFile)
            return UsageError(QStringLiteral("--ssh-host-key and --ssh-key need --sftp"));
        return std::nullopt;
    }
    if (tls.Mode != TlsMode::Off)
        return UsageError(QStringLiteral("--sftp and --tls exclude each other"));
    if (hostKey) {
        if (!SshFingerprint::IsWellFormed(*hostKey))
            return UsageError(QStringLiteral("--ssh-host-key takes a fingerprint as ssh-keygen -l prints it: SHA256:..."));
        // Trimmed, so blanks around a pasted fingerprint are not kept.
        HostKey = hostKey->trimmed();
    }
    if (keyFile) {
        if (HasControls(*keyFile))
            return UsageError(QStringLiteral("--ssh-key must not hold control characters (line breaks, TAB, ESC and the like)"));
        const QFileInfo key(*keyFile);
        // Tested now, so a mistyped path shows up here and not at the first login.
        if (!key.isFile() || !key.isReadable())
            return UsageError(QStringLiteral("--ssh-key must name a readable private key file"));
        // A job runs from wherever the program was started; keep its key absolute.
        KeyFile = QDir::cleanPath(key.absoluteFilePath());
    }
    return std::nullopt;
}

QString SshOptions::ReadPassphrase() const
{
    if (KeyFile.isEmpty())
        return {};
    // No terminal and an empty answer both end as an empty passphrase, meaning an unprotected key.
    return ReadSecret("TARNWELL_KEY_PASSPHRASE", QStringLiteral("Passphrase for %1 (empty for none): ").arg(KeyFile))
        .value_or(QString());
}

QString SshOptions::ReadPassword(const QString& user, const QString& host) const
{
    // With a key file the password is optional, so it is taken from the environment without a
    // prompt.
    if (!KeyFile.isEmpty())
        return QString::fromLocal8Bit(qgetenv("TARNWELL_PASSWORD"));
    // The leading :: reaches the free function; without it the name would mean this member.
    return ::ReadPassword(QStringLiteral("Password for %1@%2 (empty for the SSH agent): ").arg(user, host))
        .value_or(QString());
}
