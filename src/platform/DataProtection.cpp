/*
 * Encrypts saved secrets with AES-256-GCM under a key derived from the machine's id, so a stored
 * value opens only where the same id is read. Protect writes a marker followed by the Base64 of
 * nonce, ciphertext and tag; Unprotect takes that apart again and hands back a text without the
 * marker as it is. Both get the key from Key(), which derives it on first use and keeps it until
 * the object is destroyed.
 */
#include "platform/DataProtection.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace {

constexpr char Marker[] = "TWP1:";
// AES-256 takes a key of 32 bytes. The nonce and tag sizes fix the layout of stored values, so
// changing either makes the saved ones unreadable.
constexpr int KeySize = 32;
constexpr int NonceSize = 12;
constexpr int TagSize = 16;
// A machine id is 32 hex digits; anything much larger is not one.
constexpr qint64 MaxMachineIdSize = 4096;

// Fixed inputs of the key derivation: changing them makes every saved
// password unreadable, so they stay as they are.
constexpr char KdfSalt[] = "Tarnwell saved FTP passwords, machine scope";
constexpr char KdfInfo[] = "TWP1 AES-256-GCM key";
// Bound into every tag, so a value of another format version never decrypts.
constexpr char Aad[] = "TWP1";

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

struct KdfFree {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfContextFree {
    void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};

// OPENSSL_cleanse is not optimised away as a plain memset before a free may be. data() detaches a
// shared array, so only the sole holder of the bytes really wipes them.
void Wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

QByteArray ReadMachineId()
{
    // A path set in the environment replaces both standard files; if it cannot be read, there is
    // no falling back to them.
    QString path = qEnvironmentVariable("TARNWELL_MACHINE_ID_FILE");
    QStringList candidates;
    if (!path.isEmpty())
        candidates << path;
    else
        candidates << QStringLiteral("/etc/machine-id") << QStringLiteral("/var/lib/dbus/machine-id");
    for (const QString& candidate : std::as_const(candidates)) {
        // Only a regular file: opening a FIFO in its place would block.
        if (!QFileInfo(candidate).isFile())
            continue;
        QFile file(candidate);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Trimming keeps the file's closing newline out of the key; a blank file counts as none
        // and the next candidate is tried.
        QByteArray id = file.read(MaxMachineIdSize).trimmed();
        if (!id.isEmpty())
            return id;
    }
    return {};
}

// Runs HKDF with SHA-256 over the id. Every failure gives an empty key, which IsAvailable
// recognises by its size.
QByteArray DeriveKey(QByteArray machineId)
{
    QByteArray key;
    if (machineId.isEmpty())
        return key;
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf)
        return key;
    std::unique_ptr<EVP_KDF_CTX, KdfContextFree> context(EVP_KDF_CTX_new(kdf.get()));
    if (!context)
        return key;
    // The parameter constructors take non-const pointers; OpenSSL only reads them.
    char digest[] = "SHA256";
    // The entries point into machineId and digest, so both must outlive the derive call. The "- 1"
    // leaves the terminating zero out of salt and info.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, machineId.data(), size_t(machineId.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(KdfSalt), sizeof(KdfSalt) - 1),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(KdfInfo), sizeof(KdfInfo) - 1),
        OSSL_PARAM_construct_end(),
    };
    key.resize(KeySize);
    if (EVP_KDF_derive(context.get(), reinterpret_cast<unsigned char*>(key.data()), size_t(key.size()), params) != 1)
        Wipe(key);
    Wipe(machineId);
    return key;
}

const unsigned char* Bytes(const QByteArray& bytes)
{
    return reinterpret_cast<const unsigned char*>(bytes.constData());
}

unsigned char* Bytes(QByteArray& bytes)
{
    return reinterpret_cast<unsigned char*>(bytes.data());
}

} // namespace

DataProtection::DataProtection() = default;

DataProtection::~DataProtection()
{
    Wipe(DerivedKey);
}

const QByteArray& DataProtection::Key() const
{
    if (!Derived) {
        // A failed derivation is remembered too: an id file that appears later is seen only by a
        // new object.
        DerivedKey = DeriveKey(ReadMachineId());
        // OpenSSL's error queue belongs to the thread; entries left there could be mistaken for
        // the failure of a later, unrelated call.
        ERR_clear_error();
        Derived = true;
    }
    return DerivedKey;
}

bool DataProtection::IsAvailable() const
{
    return Key().size() == KeySize;
}

bool DataProtection::HasMarker(const QString& stored)
{
    return stored.startsWith(QLatin1StringView(Marker));
}

// Empty means nothing was encrypted: the secret was empty, no key could be derived, or a step
// failed.
QString DataProtection::Protect(const QString& secret) const
{
    if (secret.isEmpty() || !IsAvailable())
        return {};
    QByteArray plain = secret.toUtf8();
    // OpenSSL takes lengths as int; the margin also keeps the sealed size within the limit
    // Unprotect checks.
    if (plain.size() > INT_MAX - NonceSize - TagSize) {
        Wipe(plain);
        return {};
    }

    // nonce | ciphertext | tag; GCM's ciphertext is as long as the plaintext.
    QByteArray sealed(NonceSize + plain.size() + TagSize, '\0');
    // An 8-byte password fills 36 bytes: nonce at 0, ciphertext at 12, tag at 20. That makes 48
    // Base64 characters after the 5 of the marker.
    unsigned char* nonce = Bytes(sealed);
    unsigned char* body = nonce + NonceSize;
    unsigned char* tag = body + plain.size();
    // GCM must not see the same nonce twice under one key, so each call draws a new one; the same
    // password therefore gives a different text each time.
    bool ok = RAND_bytes(nonce, NonceSize) == 1;

    CipherContext context(ok ? EVP_CIPHER_CTX_new() : nullptr);
    int length = 0;
    // The order is fixed: the nonce length is set before the nonce is given, the bound data goes
    // in with no output buffer ahead of the text, and the tag exists only after the final call.
    ok = context
        && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) == 1
        && EVP_EncryptInit_ex(context.get(), nullptr, nullptr, Bytes(Key()), nonce) == 1
        && EVP_EncryptUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(Aad), int(sizeof(Aad) - 1)) == 1
        && EVP_EncryptUpdate(context.get(), body, &length, Bytes(plain), int(plain.size())) == 1
        && length == plain.size()
        && EVP_EncryptFinal_ex(context.get(), body + length, &length) == 1
        && length == 0
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, TagSize, tag) == 1;
    Wipe(plain);
    if (!ok) {
        ERR_clear_error();
        return {};
    }
    return QLatin1StringView(Marker) + QString::fromLatin1(sealed.toBase64());
}

// A null secret just tests whether the value opens. It must not point to stored itself, which is
// still read after the output is cleared.
DataProtection::Result DataProtection::Unprotect(const QString& stored, QString* secret) const
{
    QString ignored;
    QString& out = secret ? *secret : ignored;
    if (!HasMarker(stored)) {
        out = stored;
        return Result::Plain;
    }
    out.clear();
    if (!IsAvailable())
        return Result::Unreadable;

    const QStringView text = QStringView(stored).sliced(qsizetype(sizeof(Marker) - 1));
    for (QChar c : text) {
        // Checked before toLatin1, which cannot keep characters beyond Latin-1; Base64 needs only
        // ASCII.
        if (c.unicode() > 0x7F)
            return Result::Unreadable;
    }
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray& sealed = decoded.decoded;
    // The shortest sealed value is 28 bytes, a nonce and a tag around an empty body; the upper
    // bound lets bodySize fit an int.
    if (!decoded || sealed.size() < NonceSize + TagSize || sealed.size() > INT_MAX)
        return Result::Unreadable;
    const int bodySize = int(sealed.size() - NonceSize - TagSize);
    const unsigned char* nonce = Bytes(sealed);
    const unsigned char* body = nonce + NonceSize;
    // OpenSSL takes the expected tag through a non-const pointer but only reads it.
    QByteArray tag = sealed.right(TagSize);

    QByteArray plain(bodySize, '\0');
    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    // DecryptUpdate already yields plaintext, but only the final call compares the tag. Until it
    // succeeds, plain may come from a wrong key or altered bytes, so it is not handed out.
    const bool ok = context
        && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) == 1
        && EVP_DecryptInit_ex(context.get(), nullptr, nullptr, Bytes(Key()), nonce) == 1
        && EVP_DecryptUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(Aad), int(sizeof(Aad) - 1)) == 1
        && EVP_DecryptUpdate(context.get(), Bytes(plain), &length, body, bodySize) == 1
        && length == bodySize
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, TagSize, Bytes(tag)) == 1
        && EVP_DecryptFinal_ex(context.get(), Bytes(plain) + length, &finalLength) == 1
        && finalLength == 0;
    if (!ok) {
        Wipe(plain);
        ERR_clear_error();
        return Result::Unreadable;
    }
    out = QString::fromUtf8(plain);
    Wipe(plain);
    return Result::Unprotected;
}
