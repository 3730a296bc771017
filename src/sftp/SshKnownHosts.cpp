#include "sftp/SshKnownHosts.h"

#include <QFile>

namespace {

int KnownHostKeyType(int hostKeyType)
{
    switch (hostKeyType) {
    case LIBSSH2_HOSTKEY_TYPE_RSA:
        return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    case LIBSSH2_HOSTKEY_TYPE_DSS:
        return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256:
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384:
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521:
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    case LIBSSH2_HOSTKEY_TYPE_ED25519:
        return LIBSSH2_KNOWNHOST_KEY_ED25519;
    default:
        return LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
    }
}

const QByteArray RevokedMarker = "@revoked ";

} // namespace

SshKnownHosts::SshKnownHosts(LIBSSH2_SESSION* session, const QStringList& files)
    : Accepted(libssh2_knownhost_init(session))
    , Revoked(libssh2_knownhost_init(session))
{
    for (const QString& file : files)
        ReadFile(file);
}

SshKnownHosts::~SshKnownHosts()
{
    if (Accepted)
        libssh2_knownhost_free(Accepted);
    if (Revoked)
        libssh2_knownhost_free(Revoked);
}

void SshKnownHosts::ReadFile(const QString& file)
{
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return;
    while (!input.atEnd()) {
        QByteArray line = input.readLine().trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        LIBSSH2_KNOWNHOSTS* into = Accepted;
        if (line.startsWith('@')) {
            // Certificate authorities are not trusted here; revoked keys are refused.
            if (!line.startsWith(RevokedMarker))
                continue;
            line = line.mid(RevokedMarker.size()).trimmed();
            into = Revoked;
        }
        if (into)
            libssh2_knownhost_readline(into, line.constData(), size_t(line.size()), LIBSSH2_KNOWNHOST_FILE_OPENSSH);
    }
}

SshKnownHosts::Verdict SshKnownHosts::Check(const QString& host, quint16 port, const QByteArray& key, int keyType) const
{
    if (!Accepted || !Revoked)
        return Verdict::Unknown;
    // OpenSSH names a server on another port "[host]:port", and only so.
    const QByteArray name = port == 22 ? host.toUtf8() : "[" + host.toUtf8() + "]:" + QByteArray::number(port);
    const int typed = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | KnownHostKeyType(keyType);
    const auto check = [&](LIBSSH2_KNOWNHOSTS* hosts, int mask) {
        return libssh2_knownhost_checkp(hosts, name.constData(), -1, key.constData(), size_t(key.size()), mask, nullptr);
    };
    if (check(Revoked, typed) == LIBSSH2_KNOWNHOST_CHECK_MATCH)
        return Verdict::Changed;
    switch (check(Accepted, typed)) {
    case LIBSSH2_KNOWNHOST_CHECK_MATCH:
        return Verdict::Known;
    case LIBSSH2_KNOWNHOST_CHECK_MISMATCH:
        return Verdict::Changed;
    default:
        break;
    }
    // Without a key type the host's entries of every type are compared.
    const int anyType = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW;
    if (check(Accepted, anyType) == LIBSSH2_KNOWNHOST_CHECK_MISMATCH)
        return Verdict::OtherTypeKnown;
    return Verdict::Unknown;
}
