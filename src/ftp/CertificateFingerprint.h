#pragma once

#include <QString>

typedef struct x509_st X509;

// The SHA-256 fingerprint of a certificate as "AB:CD:...": 32 bytes in
// upper-case hex, separated by colons, as openssl x509 -fingerprint shows it.
namespace CertificateFingerprint {

QString Of(X509* certificate);
// The canonical form of a fingerprint typed with or without colons (or
// spaces), in any letter case, optionally after "SHA256:"; empty when the
// text is no SHA-256 fingerprint.
QString Normalized(const QString& text);

} // namespace CertificateFingerprint
