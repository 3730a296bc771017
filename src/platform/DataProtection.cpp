#include "platform/DataProtection.h"

#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>

// OpenSSL 3's EVP interface builds its whole table of providers' algorithms
// (1.2 ms, 10 M instructions) to hand out one cipher, and every run decrypts
// a password: the AES block function and the GCM mode are called directly,
// the HMAC is Qt's. TLS still sets OpenSSL up, with the system's configuration.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/aes.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/modes.h>
#include <openssl/rand.h>

#include <memory>

namespace {

constexpr char Marker[] = "TWP1:";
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

struct GcmFree {
    void operator()(GCM128_CONTEXT* context) const { CRYPTO_gcm128_release(context); }
};

void EncryptBlock(const unsigned char in[16], unsigned char out[16], const void* schedule)
{
    AES_encrypt(in, out, static_cast<const AES_KEY*>(schedule));
}

// AES-256-GCM under one key; the key schedule is wiped with the object.
class Gcm {
public:
    explicit Gcm(const QByteArray& key)
    {
        if (key.size() == KeySize
            && AES_set_encrypt_key(reinterpret_cast<const unsigned char*>(key.constData()), KeySize * 8, &Schedule) == 0)
            Context.reset(CRYPTO_gcm128_new(&Schedule, EncryptBlock));
    }
    Gcm(const Gcm&) = delete;
    Gcm& operator=(const Gcm&) = delete;
    ~Gcm()
    {
        Context.reset();
        OPENSSL_cleanse(&Schedule, sizeof(Schedule));
    }

    // Starts a message: its nonce, then the format's additional data.
    bool Start(const unsigned char* nonce)
    {
        if (!Context)
            return false;
        CRYPTO_gcm128_setiv(Context.get(), nonce, NonceSize);
        return CRYPTO_gcm128_aad(Context.get(), reinterpret_cast<const unsigned char*>(Aad), sizeof(Aad) - 1) == 0;
    }
    GCM128_CONTEXT* Get() const { return Context.get(); }

private:
    AES_KEY Schedule {};
    std::unique_ptr<GCM128_CONTEXT, GcmFree> Context;
};

void Wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

QByteArray ReadMachineId()
{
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
        QByteArray id = file.read(MaxMachineIdSize).trimmed();
        if (!id.isEmpty())
            return id;
    }
    return {};
}

// HKDF-SHA256 (RFC 5869): one block of the expansion is the whole key.
QByteArray DeriveKey(QByteArray machineId)
{
    static_assert(KeySize == 32, "one HMAC-SHA256 block");
    QByteArray key;
    if (machineId.isEmpty())
        return key;
    QByteArray pseudoRandomKey = QMessageAuthenticationCode::hash(
        machineId, QByteArray::fromRawData(KdfSalt, sizeof(KdfSalt) - 1), QCryptographicHash::Sha256);
    Wipe(machineId);
    QByteArray block = QByteArray(KdfInfo, sizeof(KdfInfo) - 1) + '\x01';
    key = QMessageAuthenticationCode::hash(block, pseudoRandomKey, QCryptographicHash::Sha256);
    Wipe(pseudoRandomKey);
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
        DerivedKey = DeriveKey(ReadMachineId());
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

QString DataProtection::Protect(const QString& secret) const
{
    if (secret.isEmpty() || !IsAvailable())
        return {};
    QByteArray plain = secret.toUtf8();
    // nonce | ciphertext | tag; GCM's ciphertext is as long as the plaintext.
    QByteArray sealed(NonceSize + plain.size() + TagSize, '\0');
    unsigned char* nonce = Bytes(sealed);
    unsigned char* body = nonce + NonceSize;
    unsigned char* tag = body + plain.size();
    Gcm gcm(Key());
    const bool ok = RAND_bytes(nonce, NonceSize) == 1
        && gcm.Start(nonce)
        && CRYPTO_gcm128_encrypt(gcm.Get(), Bytes(plain), body, size_t(plain.size())) == 0;
    if (ok)
        CRYPTO_gcm128_tag(gcm.Get(), tag, TagSize);
    Wipe(plain);
    if (!ok) {
        ERR_clear_error();
        return {};
    }
    return QLatin1StringView(Marker) + QString::fromLatin1(sealed.toBase64());
}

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
        if (c.unicode() > 0x7F)
            return Result::Unreadable;
    }
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray& sealed = decoded.decoded;
    if (!decoded || sealed.size() < NonceSize + TagSize)
        return Result::Unreadable;
    const qsizetype bodySize = sealed.size() - NonceSize - TagSize;
    const unsigned char* nonce = Bytes(sealed);
    const unsigned char* body = nonce + NonceSize;
    const unsigned char* tag = body + bodySize;

    QByteArray plain(bodySize, '\0');
    Gcm gcm(Key());
    // The tag is checked in constant time; a mismatch leaves nothing readable.
    const bool ok = gcm.Start(nonce)
        && CRYPTO_gcm128_decrypt(gcm.Get(), body, Bytes(plain), size_t(bodySize)) == 0
        && CRYPTO_gcm128_finish(gcm.Get(), tag, TagSize) == 0;
    if (!ok) {
        Wipe(plain);
        return Result::Unreadable;
    }
    out = QString::fromUtf8(plain);
    Wipe(plain);
    return Result::Unprotected;
}
