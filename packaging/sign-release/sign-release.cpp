// sign-release: the publisher's side of update signatures.
//
//   sign-release keygen KEY.pem           make a new Ed25519 key (mode 0600), print its public half
//   sign-release public-key KEY.pem       print the public half, as the UpdatePublicKey setting takes it
//   sign-release sign KEY.pem IN OUT      write IN followed by its 64-byte signature to OUT
//
// The signature covers every byte of IN; OUT keeps IN's mode bits.

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int UsageStatus = 64;
constexpr int FailureStatus = 1;
constexpr size_t PublicKeySize = 32;
constexpr size_t SignatureSize = 64;

// As the deleter of Key, this releases the key on every return path.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

int Fail(const std::string& what)
{
    std::fprintf(stderr, "sign-release: %s\n", what.c_str());
    return FailureStatus;
}

std::string SystemError(const std::string& path)
{
    return path + ": " + std::strerror(errno);
}

// Takes the earliest error off OpenSSL's queue. The preset text remains when the queue is empty.
std::string OpenSslError()
{
    char text[256] = "unknown OpenSSL error";
    if (const unsigned long code = ERR_get_error())
        ERR_error_string_n(code, text, sizeof text);
    return text;
}

// write may accept fewer bytes than asked, so the loop moves on by what was taken and repeats a
// call that a signal interrupted. A result of zero counts as failure, which keeps the loop from
// spinning.
bool WriteAll(int fd, const unsigned char* bytes, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= size_t(written);
    }
    return true;
}

// Appends the file's content to bytes and hands its permission bits back through mode. On false,
// bytes may hold part of the file and errno tells the reason.
bool ReadAll(const char* path, std::vector<unsigned char>& bytes, mode_t& mode)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat state {};
    bool ok = ::fstat(fd, &state) == 0;
    // The mask drops the file type and keeps the permission, set-ID and sticky bits, so 0100755
    // becomes 0755.
    mode = state.st_mode & 07777;
    unsigned char buffer[65536];
    while (ok) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // Zero is the end of the file and means success; a negative result is a read error.
            ok = got == 0;
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    // close may change errno, which the caller still needs for its message.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

// Null stands for a file that cannot be opened, one that holds no readable key and a key of
// another type alike; the callers report all three with one message.
Key ReadPrivateKey(const char* path)
{
    FILE* file = std::fopen(path, "rb");
    if (!file)
        return nullptr;
    Key key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
    std::fclose(file);
    if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return nullptr;
    return key;
}

int PrintPublicKey(EVP_PKEY* key)
{
    unsigned char raw[PublicKeySize];
    size_t size = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key, raw, &size) != 1 || size != PublicKeySize)
        return Fail("cannot read the public key: " + OpenSslError());
    // Base64 turns each started group of 3 bytes into 4 characters: 32 bytes make 11 groups, so 44
    // characters, plus the zero byte that EVP_EncodeBlock appends.
    unsigned char text[4 * ((PublicKeySize + 2) / 3) + 1];
    EVP_EncodeBlock(text, raw, int(size));
    std::printf("%s\n", reinterpret_cast<const char*>(text));
    return 0;
}

int MakeKey(const char* path)
{
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key)
        return Fail("cannot make a key: " + OpenSslError());
    // Never over an existing key, and readable by its owner only.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return Fail(SystemError(path));
    FILE* file = ::fdopen(fd, "wb");
    const bool written = file && PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // fclose writes out what is still buffered, so a full disk may show only here. If fdopen
    // failed, no stream owns the descriptor and it is closed directly.
    const bool closed = file ? std::fclose(file) == 0 : ::close(fd) == 0;
    // A partial file must go, because O_EXCL would make the next keygen on this path fail.
    if (!written || !closed) {
        ::unlink(path);
        return Fail("cannot write " + std::string(path));
    }
    return PrintPublicKey(key.get());
}

int ShowPublicKey(const char* path)
{
    const Key key = ReadPrivateKey(path);
    if (!key)
        return Fail(std::string(path) + ": not an Ed25519 private key");
    return PrintPublicKey(key.get());
}

// Key, input and signature are all ready in memory before the output is opened, so a failure up to
// that point leaves an existing output file untouched.
int Sign(const char* keyPath, const char* inputPath, const char* outputPath)
{
    const Key key = ReadPrivateKey(keyPath);
    if (!key)
        return Fail(std::string(keyPath) + ": not an Ed25519 private key");
    std::vector<unsigned char> bytes;
    mode_t mode = 0;
    if (!ReadAll(inputPath, bytes, mode))
        return Fail(SystemError(inputPath));

    const std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    unsigned char signature[SignatureSize];
    size_t signatureSize = sizeof signature;
    // Ed25519 does its own hashing, so no digest is named and the whole message goes into one
    // EVP_DigestSign call instead of a series of updates.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign(context.get(), signature, &signatureSize, bytes.data(), bytes.size()) != 1
        || signatureSize != SignatureSize)
        return Fail("cannot sign: " + OpenSslError());

    const int fd = ::open(outputPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return Fail(SystemError(outputPath));
    // open applies the mode only to a file it creates, and cuts it by the umask: with umask 022,
    // 0775 would end as 0755. fchmod sets the exact bits in both cases.
    const bool written = WriteAll(fd, bytes.data(), bytes.size()) && WriteAll(fd, signature, signatureSize)
        && ::fchmod(fd, mode) == 0;
    // close stands first in the condition so that the descriptor is closed even when a write
    // failed.
    if (::close(fd) != 0 || !written) {
        ::unlink(outputPath);
        return Fail(SystemError(outputPath));
    }
    return 0;
}

int Usage()
{
    std::fprintf(stderr,
        "usage: sign-release keygen KEY.pem\n"
        "       sign-release public-key KEY.pem\n"
        "       sign-release sign KEY.pem PROGRAM SIGNED-PROGRAM\n");
    return UsageStatus;
}

} // namespace

// argc counts the program too, so sign with its three paths needs 5. A known command with the
// wrong number of arguments ends in the usage text and status 64.
int main(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    const std::string command = argv[1];
    if (command == "keygen" && argc == 3)
        return MakeKey(argv[2]);
    if (command == "public-key" && argc == 3)
        return ShowPublicKey(argv[2]);
    if (command == "sign" && argc == 5)
        return Sign(argv[2], argv[3], argv[4]);
    return Usage();
}
