#pragma once

#include <QByteArray>
#include <QString>

// Host key fingerprints in the form ssh-keygen -l prints: "SHA256:" and the
// unpadded base64 of the key's SHA-256 digest.
namespace SshFingerprint {

QString FromDigest(const QByteArray& sha256);
// Whether the text names a SHA-256 fingerprint; a trailing "=" padding and
// surrounding blanks are allowed.
bool IsWellFormed(const QString& text);
// Equal digests, the prefix matched without regard to case, base64 exactly.
bool Same(const QString& pinned, const QString& fingerprint);

} // namespace SshFingerprint
