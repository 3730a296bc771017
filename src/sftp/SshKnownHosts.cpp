/*
 * Loads known_hosts files into two libssh2 collections, one of accepted and one of revoked keys,
 * and answers questions from them. PreferredMethods serves before the handshake, to order the key
 * algorithms by what is listed for the host; Check serves after it, to judge the key the server
 * showed. Both look the host up under the spelling that Name gives it.
 */
#include "sftp/SshKnownHosts.h"

#include <QFile>

namespace {

// The library numbers key types differently for a session and for known hosts, so the value must
// be translated before it goes into a check mask.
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

// OpenSSH names a server on another port "[host]:port", and only so.
QByteArray Name(const QString& host, quint16 port)
{
    // The host "files" on port 2222 becomes "[files]:2222"; on port 22 it stays "files".
    return port == 22 ? host.toUtf8() : "[" + host.toUtf8() + "]:" + QByteArray::number(port);
}

struct HostKeyMethods {
    int Type;
    // Comma-separated signature algorithms for one key type: an RSA key can sign in three ways.
    const char* Names;
};

// ssh's own order of preference (libssh2 would put ECDSA first), so that
// the key shown is the one whose fingerprint ssh users know.
constexpr HostKeyMethods MethodsByType[] = {
    {LIBSSH2_HOSTKEY_TYPE_ED25519, "ssh-ed25519"},
    {LIBSSH2_HOSTKEY_TYPE_ECDSA_256, "ecdsa-sha2-nistp256"},
    {LIBSSH2_HOSTKEY_TYPE_ECDSA_384, "ecdsa-sha2-nistp384"},
    {LIBSSH2_HOSTKEY_TYPE_ECDSA_521, "ecdsa-sha2-nistp521"},
    {LIBSSH2_HOSTKEY_TYPE_RSA, "rsa-sha2-512,rsa-sha2-256,ssh-rsa"},
    {LIBSSH2_HOSTKEY_TYPE_DSS, "ssh-dss"},
};

} // namespace

// Either collection may come back null. ReadFile then drops the lines meant for it, and Check
// answers Unknown.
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
    // A file that cannot be opened adds no entries and raises no error, so a missing one is like
    // an empty one.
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
            // The marker is cut off because libssh2 reads plain entries: "@revoked files
            // ssh-ed25519 KEY" goes into Revoked as "files ssh-ed25519 KEY".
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
    const int typed = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | KnownHostKeyType(keyType);
    // The port is given as -1 because the name already contains it. The name is passed plain, and
    // libssh2 hashes it itself to compare it with hashed entries.
    const auto check = [&](LIBSSH2_KNOWNHOSTS* hosts, int mask) {
        return libssh2_knownhost_checkp(hosts, Name(host, port).constData(), -1, key.constData(), size_t(key.size()),
            mask, nullptr);
    };
    // Revocation is looked up first, so a key that is both listed and revoked is refused.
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
    // If only an Ed25519 key is listed and the server shows an RSA key, the typed check finds
    // nothing, while this one reports a mismatch.
    if (check(Accepted, anyType) == LIBSSH2_KNOWNHOST_CHECK_MISMATCH)
        return Verdict::OtherTypeKnown;
    return Verdict::Unknown;
}

QByteArray SshKnownHosts::PreferredMethods(const QString& host, quint16 port) const
{
    QList<QByteArray> known;
    QList<QByteArray> others;
    for (const HostKeyMethods& methods : MethodsByType) {
        // A key no entry can hold: an entry of this type for the host answers "mismatch".
        const int mask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | KnownHostKeyType(methods.Type);
        const bool listed = Accepted && libssh2_knownhost_checkp(Accepted, Name(host, port).constData(), -1, "?", 1, mask, nullptr)
            == LIBSSH2_KNOWNHOST_CHECK_MISMATCH;
        (listed ? known : others) << QByteArray(methods.Names);
    }
    // With only an RSA key listed, the three RSA names come first and "ssh-ed25519" follows; with
    // nothing listed the table's order stands.
    return (known + others).join(',');
}
