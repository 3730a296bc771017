#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Where to connect and how to prove who we are. Secrets live here only for
// the length of a Connect.
struct SftpConnectOptions {
    QString Host;
    quint16 Port = 22;
    QString User;
    QString Password;
    // A private key file (OpenSSH or PEM) and its passphrase; empty: none.
    QString KeyFile;
    QString KeyPassphrase;
    // The SSH agent's socket; empty: no agent.
    QString AgentSocket = QString::fromLocal8Bit(qgetenv("SSH_AUTH_SOCK"));
    // OpenSSH known_hosts files, read in this order; missing files are skipped.
    QStringList KnownHostsFiles = DefaultKnownHostsFiles();
    // "SHA256:…" as ssh-keygen -l prints it: this key and no other is
    // accepted, whatever the known_hosts files say.
    QString PinnedFingerprint;

    static QStringList DefaultKnownHostsFiles()
    {
        const QByteArray home = qgetenv("HOME");
        QStringList files;
        if (!home.isEmpty())
            files << QString::fromLocal8Bit(home) + QStringLiteral("/.ssh/known_hosts");
        files << QStringLiteral("/etc/ssh/ssh_known_hosts");
        return files;
    }
};
