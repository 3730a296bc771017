/*
 * Brings a certificate's digest and a typed fingerprint to one spelling, so the two can be
 * compared as plain strings; an empty result means there is no usable fingerprint.
 */
#include "ftp/CertificateFingerprint.h"

#include <QByteArray>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace {

constexpr int Sha256Length = 32;

QString Formatted(const QByteArray& digest)
{
    return QString::fromLatin1(digest.toHex(':').toUpper());
}

} // namespace

QString CertificateFingerprint::Of(X509* certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (certificate == nullptr || X509_digest(certificate, EVP_sha256(), digest, &length) != 1 || length != Sha256Length)
        return {};
    return Formatted(QByteArray(reinterpret_cast<const char*>(digest), int(length)));
}

QString CertificateFingerprint::Normalized(const QString& text)
{
    QString hex = text.trimmed();
    if (hex.startsWith(QLatin1String("SHA256:"), Qt::CaseInsensitive))
        hex = hex.mid(7);
    // Separators go wherever they stand; only the 64 digits left count, so "AB:CD" leaves 4 and is
    // turned down.
    hex.remove(u':').remove(u' ');
    if (hex.size() != 2 * Sha256Length)
        return {};
    // fromHex skips characters that are not hex, which would quietly yield a shorter digest.
    for (const QChar c : std::as_const(hex)) {
        const char16_t unit = c.toLower().unicode();
        if (!(unit >= u'0' && unit <= u'9') && !(unit >= u'a' && unit <= u'f'))
            return {};
    }
    return Formatted(QByteArray::fromHex(hex.toLatin1()));
}
