/*
 * Resolve first tries the host as a numeric address on the calling thread, then starts a detached
 * thread for the real lookup. The two threads share a PendingLookup: the worker fills it and
 * signals its eventfd, while the caller polls that descriptor together with the cancel signal's
 * until the deadline.
 */
#include "ftp/HostResolver.h"

#include "ftp/CancelSignal.h"

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {

QList<SocketAddress> Lookup(const QByteArray& host, quint16 port, int flags, bool* found)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags | AI_ADDRCONFIG;
    addrinfo* results = nullptr;
    QList<SocketAddress> addresses;
    const QByteArray service = QByteArray::number(port);
    *found = getaddrinfo(host.constData(), service.constData(), &hints, &results) == 0;
    for (const addrinfo* at = results; at != nullptr; at = at->ai_next) {
        if (at->ai_family == AF_INET || at->ai_family == AF_INET6)
            addresses.append(SocketAddress(at->ai_addr, at->ai_addrlen));
    }
    if (results != nullptr)
        freeaddrinfo(results);
    *found = *found && !addresses.isEmpty();
    return addresses;
}

// What the lookup thread hands back; shared, so an abandoned lookup can finish alone.
struct PendingLookup {
    // Guards Done, Found and Addresses, which both threads touch.
    std::mutex Lock;
    bool Done = false;
    bool Found = false;
    QList<SocketAddress> Addresses;
    int Ready = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    // Runs when the last owner lets go, so an abandoned worker can still write to an open
    // descriptor.
    ~PendingLookup()
    {
        if (Ready >= 0)
            close(Ready);
    }
};

} // namespace

HostResolver::Status HostResolver::Resolve(const QString& host, quint16 port, const Deadline& deadline,
    const CancelSignal& cancel, QList<SocketAddress>* addresses)
{
    addresses->clear();
    const QByteArray name = host.toUtf8();
    // getaddrinfo reads a C string, so a name with a NUL inside would be looked up cut short.
    if (name.isEmpty() || name.contains('\0'))
        return Status::NotFound;

    // Numeric addresses need no lookup and no thread.
    bool found = false;
    *addresses = Lookup(name, port, AI_NUMERICHOST, &found);
    if (found)
        return Status::Ok;

    auto pending = std::make_shared<PendingLookup>();
    if (pending->Ready < 0)
        return Status::NotFound;
    // The lambda copies all it uses, because Resolve may have returned before the lookup ends.
    std::thread([pending, name, port] {
        bool lookupFound = false;
        QList<SocketAddress> result = Lookup(name, port, 0, &lookupFound);
        std::lock_guard<std::mutex> locker(pending->Lock);
        pending->Addresses = std::move(result);
        pending->Found = lookupFound;
        pending->Done = true;
        // An eventfd takes an 8-byte count; the signal stays readable, so it is not lost if it
        // comes before the poll.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(pending->Ready, &one, sizeof one);
    }).detach();

    for (;;) {
        // Checked ahead of the result, so cancelling wins over a lookup that has just finished.
        if (cancel.IsRaised())
            return Status::Cancelled;
        {
            std::lock_guard<std::mutex> locker(pending->Lock);
            if (pending->Done) {
                *addresses = pending->Addresses;
                return pending->Found ? Status::Ok : Status::NotFound;
            }
        }
        pollfd fds[2] = {{pending->Ready, POLLIN, 0}, {cancel.Descriptor(), POLLIN, 0}};
        const int ready = poll(fds, 2, deadline.RemainingMilliseconds());
        // Any other outcome, an interrupted poll included, goes round again to check both
        // conditions.
        if (ready == 0)
            return Status::TimedOut;
    }
}
