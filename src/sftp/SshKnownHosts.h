#pragma once

#include <libssh2.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

// The server's key against OpenSSH known_hosts files, as ssh itself reads
// them: "[host]:port" for a port other than 22, hashed names, "@revoked"
// lines; lines this library cannot read are skipped, not the rest of the file.
class SshKnownHosts {
public:
    enum class Verdict {
        Known,
        Unknown,
        // The host is listed with another key of this type, or this key is revoked.
        Changed,
        // The host is listed only with keys of other types.
        OtherTypeKnown,
    };

    SshKnownHosts(LIBSSH2_SESSION* session, const QStringList& files);
    ~SshKnownHosts();
    SshKnownHosts(const SshKnownHosts&) = delete;
    SshKnownHosts& operator=(const SshKnownHosts&) = delete;

    // key: the raw key blob; keyType: LIBSSH2_HOSTKEY_TYPE_*.
    Verdict Check(const QString& host, quint16 port, const QByteArray& key, int keyType) const;
    // The host key algorithms to offer: those of the key types listed for
    // the host first, as ssh does, so that a server with several keys shows
    // the one we know; then the others in ssh's order.
    QByteArray PreferredMethods(const QString& host, quint16 port) const;
private:
    void ReadFile(const QString& file);

    LIBSSH2_KNOWNHOSTS* Accepted = nullptr;
    LIBSSH2_KNOWNHOSTS* Revoked = nullptr;
};
