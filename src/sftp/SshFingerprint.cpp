/*
 * Converts between a raw SHA-256 digest and its "SHA256:" text. Digest does the parsing for both
 * IsWellFormed and Same, so fingerprints are compared by their decoded bytes and not by spelling.
 */
#include "sftp/SshFingerprint.h"

namespace {

const QString Prefix = QStringLiteral("SHA256:");
constexpr qsizetype DigestLength = 32;

// The digest a fingerprint names; empty when it names none.
QByteArray Digest(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (!trimmed.startsWith(Prefix, Qt::CaseInsensitive))
        return {};
    QByteArray encoded = trimmed.mid(Prefix.size()).toLatin1();
    while (encoded.endsWith('='))
        encoded.chop(1);
    // ssh-keygen leaves the padding off; the decoder wants it.
    while (encoded.size() % 4 != 0)
        encoded += '=';
    const auto decoded = QByteArray::fromBase64Encoding(encoded,
        QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // 43 base64 characters and one "=" decode to 32 bytes; a shorter or longer digest names no
    // fingerprint.
    if (!decoded || decoded.decoded.size() != DigestLength)
        return {};
    return decoded.decoded;
}

} // namespace

namespace SshFingerprint {

QString FromDigest(const QByteArray& sha256)
{
    return Prefix + QString::fromLatin1(sha256.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
}

bool IsWellFormed(const QString& text)
{
    return !Digest(text).isEmpty();
}

bool Same(const QString& pinned, const QString& fingerprint)
{
    const QByteArray digest = Digest(pinned);
    // Two malformed texts both yield an empty digest and would otherwise compare equal.
    return !digest.isEmpty() && digest == Digest(fingerprint);
}

} // namespace SshFingerprint
