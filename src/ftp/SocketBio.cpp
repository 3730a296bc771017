/*
 * Gives OpenSSL a transport made of send and recv on a descriptor that is carried in the BIO's
 * data pointer. Results that only mean "not now" are marked with retry flags, from which
 * SSL_get_error later derives want-read or want-write. No destroy callback is set, so freeing the
 * BIO leaves the descriptor open for its owner.
 */
#include "ftp/SocketBio.h"

#include <openssl/bio.h>

#include <cerrno>
#include <cstdint>
#include <sys/socket.h>

namespace {

int Descriptor(BIO* bio)
{
    // The pointer is the number itself, not an address: descriptor 7 is stored as pointer value 7.
    return int(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

bool MustRetry(ssize_t count)
{
    return count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

int Write(BIO* bio, const char* data, int size)
{
    // A flag left from an earlier call would make a real error look like a retry.
    BIO_clear_retry_flags(bio);
    const ssize_t count = ::send(Descriptor(bio), data, size_t(size), MSG_NOSIGNAL);
    if (MustRetry(count))
        BIO_set_retry_write(bio);
    return int(count);
}

int Read(BIO* bio, char* buffer, int size)
{
    BIO_clear_retry_flags(bio);
    const ssize_t count = ::recv(Descriptor(bio), buffer, size_t(size), 0);
    if (MustRetry(count))
        BIO_set_retry_read(bio);
    return int(count);
}

long Control(BIO*, int command, long, void*)
{
    // OpenSSL flushes after writing handshake messages and takes 0 as failure; nothing is buffered
    // here, so a flush has succeeded at once.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int Create(BIO* bio)
{
    // OpenSSL refuses to read or write through a BIO that is not marked initialised.
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* Method()
{
    // Made once and kept for the life of the process, as OpenSSL's own are.
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tarnwell socket");
        if (made != nullptr) {
            BIO_meth_set_write(made, Write);
            BIO_meth_set_read(made, Read);
            BIO_meth_set_ctrl(made, Control);
            BIO_meth_set_create(made, Create);
        }
        return made;
    }();
    return method;
}

} // namespace

BIO* NewSocketBio(int descriptor)
{
    BIO_METHOD* method = Method();
    BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
    if (bio != nullptr)
        BIO_set_data(bio, reinterpret_cast<void*>(intptr_t(descriptor)));
    return bio;
}
