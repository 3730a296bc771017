#pragma once

#include <QByteArrayView>
#include <QString>

// A release carries its Ed25519 signature in its last 64 bytes, made over
// every byte before them with the publisher's key.
inline constexpr qsizetype UpdateSignatureSize = 64;

enum class SignatureCheck {
    Valid,
    NoPublicKey, // no publisher key is set: nothing can pass
    Unreadable,
    TooShort, // no room for a signature
    Invalid, // unsigned, signed with another key, or changed since
};

SignatureCheck VerifyUpdateFile(const QString& filePath, QByteArrayView publicKey);
