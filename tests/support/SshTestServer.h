#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A real OpenSSH sshd on loopback for tests: Debian's /usr/sbin/sshd in the
// foreground with its own config, host key and sftp-server, on a free port,
// for a throwaway unprivileged account made for it (and removed with it).
// Needs root; SkipReason says why it cannot run otherwise.
class SshTestServer {
public:
    SshTestServer();
    ~SshTestServer();
    SshTestServer(const SshTestServer&) = delete;
    SshTestServer& operator=(const SshTestServer&) = delete;

    // Empty when the server can run here; otherwise the reason, for QSKIP.
    static QString SkipReason();

    // False with ErrorText() when the server did not come up. ipv6: listen on ::1.
    bool Start(bool ipv6 = false);
    void Stop();
    QString ErrorText() const { return Error; }

    QString Host() const { return Ipv6 ? QStringLiteral("::1") : QStringLiteral("127.0.0.1"); }
    quint16 Port() const { return ListeningPort; }
    QString User() const { return Account; }
    QString Password() const { return Secret; }
    // A folder the account owns, for the files a test serves and receives.
    QString Root() const;
    // The host key's "SHA256:…" as ssh-keygen -l prints it.
    QString HostKeyFingerprint() const { return Fingerprint; }
    // A known_hosts line for this server, with its key or with another one.
    QByteArray KnownHostsLine() const;
    QByteArray OtherKnownHostsLine() const;
    // The server also has an ECDSA host key, offered after the Ed25519 one.
    QByteArray EcdsaKnownHostsLine() const;
    QString EcdsaHostKeyFingerprint() const { return EcdsaFingerprint; }
    // A new key pair in the test's folder; its public half is authorized
    // for the account unless authorize is false. Returns the private key's path.
    QString MakeClientKey(const QString& name, const QString& passphrase, bool authorize = true);
    // What sshd logged (LogLevel DEBUG1) so far.
    QString Log() const;

    // Stops (SIGSTOP) or continues the processes serving open connections.
    void StallSessions();
    void ResumeSessions();
    // Gives the account's files to the account.
    void Chown(const QString& path) const;
    // A file of the account's at a path below Root(), its folders made as needed.
    bool Serve(const QString& relativePath, const QByteArray& bytes) const;

    // Runs a program to its end; false with ErrorText() when it fails.
    bool Run(const QString& program, const QStringList& arguments, const QByteArray& input = {});

private:
    bool Fail(const QString& reason);
    bool MakeAccount();
    void RemoveAccount();
    QList<qint64> SessionProcesses() const;

    std::unique_ptr<QTemporaryDir> WorkDir;
    std::unique_ptr<QProcess> Process;
    QString Account;
    QString Secret;
    QString Fingerprint;
    QString EcdsaFingerprint;
    QByteArray EcdsaHostPublicKey;
    QByteArray HostPublicKey;
    QByteArray OtherHostPublicKey;
    quint16 ListeningPort = 0;
    bool Ipv6 = false;
    QString Error;
};
