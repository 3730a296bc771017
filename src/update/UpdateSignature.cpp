/*
 * Checks the signature at the end of a file against a raw public key. The file is mapped rather
 * than read into a buffer, and OpenSSL gets the signed part and the signature as two ranges of
 * that mapping. Every failure of OpenSSL's setup counts as Invalid, so only a completed check
 * yields Valid.
 */
#include "update/UpdateSignature.h"

#include <QFile>

#include <openssl/evp.h>

#include <memory>

namespace {

constexpr qsizetype PublicKeySize = 32;

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

} // namespace

SignatureCheck VerifyUpdateFile(const QString& filePath, QByteArrayView publicKey)
{
    if (publicKey.size() != PublicKeySize)
        return SignatureCheck::NoPublicKey;
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return SignatureCheck::Unreadable;
    if (file.size() <= UpdateSignatureSize)
        return SignatureCheck::TooShort;
    // The mapping belongs to file and ends with it, so bytes must not be used beyond this
    // function.
    const uchar* bytes = file.map(0, file.size());
    if (!bytes)
        return SignatureCheck::Unreadable;

    const std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()), size_t(publicKey.size())));
    const std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    // The digest stays null because Ed25519 does its own hashing; OpenSSL refuses one here.
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return SignatureCheck::Invalid;
    // A file of 1000 bytes has 936 signed bytes, and its signature starts at offset 936.
    const size_t signedSize = size_t(file.size() - UpdateSignatureSize);
    const int verified = EVP_DigestVerify(context.get(), bytes + signedSize, size_t(UpdateSignatureSize), bytes, signedSize);
    // OpenSSL may also return a negative number on error, so only 1 counts as success.
    return verified == 1 ? SignatureCheck::Valid : SignatureCheck::Invalid;
}
