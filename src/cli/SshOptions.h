#pragma once

#include <QString>

#include <optional>

class CommandParser;
struct TlsOptions;

// --sftp, --ssh-host-key SHA256:… and --ssh-key FILE, as add and ls take them.
struct SshOptions {
    bool Sftp = false;
    // "SHA256:…" as ssh-keygen -l prints it; empty: the known_hosts files decide.
    QString HostKey;
    // Absolute; empty: no key file.
    QString KeyFile;

    static void AddTo(CommandParser& parser);
    // Empty when the options are sound together with the TLS ones; otherwise
    // the usage status, its reason printed.
    std::optional<int> Read(const CommandParser& parser, const TlsOptions& tls);
    // The key file's passphrase: TARNWELL_KEY_PASSPHRASE when set, otherwise
    // asked for on a terminal; none (an unprotected key) without either.
    QString ReadPassphrase() const;
    // The password of an SFTP login, which a key file or the agent may make
    // unneeded: with a key file only TARNWELL_PASSWORD gives one, without it
    // the terminal is asked too. Empty: none.
    QString ReadPassword(const QString& user, const QString& host) const;
};
