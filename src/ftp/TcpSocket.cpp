/*
 * Carries a byte stream over a non-blocking descriptor, in plain or through TLS. Each operation
 * tries its system or TLS call first, as a rule, and goes to WaitFor when that call would block;
 * WaitFor is the one place that polls, with the deadline and the cancel signal in view.
 * Connecting, listening and accepting set up the descriptor, StartTls then puts a session on top,
 * and from there Send and Receive hand over to their TLS counterparts. Close returns the object to
 * its unconnected state, so it can be used again.
 */
#include "ftp/TcpSocket.h"

#include "ftp/CancelSignal.h"
#include "ftp/TlsSession.h"

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {

// Non-blocking, so that a call returns instead of waiting outside WaitFor; close-on-exec, so that
// a program started meanwhile does not inherit the connection and hold it open.
int OpenSocket(int family)
{
    return socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

} // namespace

TcpSocket::TcpSocket(const CancelSignal& cancel)
    : Cancel(cancel)
{
}

TcpSocket::~TcpSocket()
{
    Close();
}

// The session works on the descriptor, so it is shut down and destroyed before the descriptor is
// closed. May be called repeatedly. Errno and TlsFailure are kept, so the cause of a failure can
// still be asked for afterwards.
void TcpSocket::Close()
{
    if (Tls) {
        Tls->Shutdown();
        Tls.reset();
    }
    TlsEnded = false;
    if (Descriptor >= 0) {
        ::close(Descriptor);
        Descriptor = -1;
    }
    Connecting = false;
    Drained = false;
}

void TcpSocket::Finish(const Deadline& deadline)
{
    if (Descriptor < 0 || !Tls) {
        Close();
        return;
    }
    Tls->Shutdown();
    ::shutdown(Descriptor, SHUT_WR);
    // Read through TLS: the session tickets the server sent here serve the next data connection.
    char discarded[16 * 1024];
    qint64 count = 0;
    // ReceiveTls adds to the count it is given, so the count returns to zero before each round;
    // otherwise the buffer would fill up and leave no room to read into. The peer's end of stream,
    // the deadline, a cancel or an error ends the loop.
    while (ReceiveTls(discarded, sizeof discarded, &count, deadline) == Status::Ok)
        count = 0;
    Close();
}

// Keeps the error number for LastErrno and sorts it into a status: a refused connect and a
// connection the peer has dropped are told apart from the rest.
TcpSocket::Status TcpSocket::Fail(int error)
{
    Errno = error;
    if (error == ECONNREFUSED)
        return Status::Refused;
    if (error == EPIPE || error == ECONNRESET)
        return Status::Closed;
    return Status::Failed;
}

// Waits until the descriptor is ready. A raised cancel signal wins over a ready socket and over a
// timeout, as it is looked at before and after the poll.
TcpSocket::Status TcpSocket::WaitFor(Wait wait, const Deadline& deadline)
{
    for (;;) {
        if (Cancel.IsRaised())
            return Status::Cancelled;
        pollfd fds[2] = {
            {Descriptor, short(wait == Wait::Read ? POLLIN : POLLOUT), 0},
            {Cancel.Descriptor(), POLLIN, 0},
        };
        // The remaining time is asked for in each round, so an interrupted poll does not start the
        // whole wait again.
        const int ready = ::poll(fds, 2, deadline.RemainingMilliseconds());
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return Fail(errno);
        }
        if (Cancel.IsRaised())
            return Status::Cancelled;
        if (ready == 0)
            return Status::TimedOut;
        // Errors and hang-ups count as ready too: the caller's next call on the socket then
        // reports what happened.
        if (fds[0].revents != 0)
            return Status::Ok;
    }
}

TcpSocket::Status TcpSocket::Connect(const SocketAddress& address, const Deadline& deadline)
{
    const Status begun = BeginConnect(address);
    return begun == Status::Ok ? CompleteConnect(deadline) : begun;
}

TcpSocket::Status TcpSocket::BeginConnect(const SocketAddress& address)
{
    Close();
    Descriptor = OpenSocket(address.Family());
    if (Descriptor < 0)
        return Fail(errno);
    // Without this, a small write could be held back until the peer has acknowledged the one
    // before.
    const int noDelay = 1;
    setsockopt(Descriptor, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    // A connect that succeeds at once leaves Connecting false, so CompleteConnect has nothing to
    // wait for.
    if (::connect(Descriptor, address.Raw(), address.RawLength()) == 0)
        return Status::Ok;
    if (errno != EINPROGRESS) {
        // The error number is taken before Close, whose system calls may overwrite errno.
        const Status status = Fail(errno);
        Close();
        return status;
    }
    Connecting = true;
    return Status::Ok;
}

TcpSocket::Status TcpSocket::ConnectLocal(const QByteArray& path, const Deadline& deadline)
{
    Close();
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path must leave room for the closing NUL, which the zeroed structure supplies: where
    // sun_path has 108 bytes, 107 is the longest path. An empty path is refused with the same
    // error.
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
        return Fail(ENAMETOOLONG);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    Descriptor = OpenSocket(AF_UNIX);
    if (Descriptor < 0)
        return Fail(errno);
    if (::connect(Descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return Status::Ok;
    if (errno != EINPROGRESS && errno != EAGAIN) {
        const Status status = Fail(errno);
        Close();
        return status;
    }
    Connecting = true;
    return CompleteConnect(deadline);
}

TcpSocket::Status TcpSocket::CompleteConnect(const Deadline& deadline)
{
    if (Descriptor < 0)
        return Status::Closed;
    if (!Connecting)
        return Status::Ok;
    // A non-blocking connect reports its end, good or bad, by making the socket writable.
    const Status waited = WaitFor(Wait::Write, deadline);
    if (waited != Status::Ok) {
        Close();
        return waited;
    }
    Connecting = false;
    // Writable does not mean connected; SO_ERROR holds the outcome, zero for success.
    int error = 0;
    socklen_t length = sizeof error;
    getsockopt(Descriptor, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) {
        const Status status = Fail(error);
        Close();
        return status;
    }
    return Status::Ok;
}

// After any status but Ok, part of the data may already have gone out, and the caller is not told
// how much.
TcpSocket::Status TcpSocket::Send(QByteArrayView data, const Deadline& deadline)
{
    if (Descriptor < 0)
        return Status::Closed;
    if (Tls)
        return SendTls(data, deadline);
    qsizetype sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a broken connection into EPIPE, which Fail reports as Closed. The
        // call may take fewer bytes than offered: if 6 of 10 go out, the next round starts at
        // offset 6.
        const ssize_t count = ::send(Descriptor, data.data() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (count >= 0) {
            sent += count;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return Fail(errno);
        if (const Status waited = WaitFor(Wait::Write, deadline); waited != Status::Ok)
            return waited;
    }
    return Status::Ok;
}

// The capacity must be above zero: recv with no room returns 0, which is read here as the peer's
// end of stream.
TcpSocket::Status TcpSocket::Receive(char* buffer, qint64 capacity, qint64* received, const Deadline& deadline)
{
    *received = 0;
    if (Descriptor < 0)
        return Status::Closed;
    if (Tls)
        return ReceiveTls(buffer, capacity, received, deadline);
    // A peer that sent less than we could take has likely sent all it had:
    // wait first rather than try a read that would find nothing.
    if (Drained) {
        if (const Status waited = WaitFor(Wait::Read, deadline); waited != Status::Ok)
            return waited;
    }
    for (;;) {
        const ssize_t count = ::recv(Descriptor, buffer, size_t(capacity), 0);
        if (count > 0) {
            *received = count;
            // With room for 16384 bytes and 500 received, the next call polls before it reads; a
            // full buffer suggests more is there, so the next call reads at once.
            Drained = count < capacity;
            return Status::Ok;
        }
        if (count == 0)
            return Status::Closed;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return Fail(errno);
        if (const Status waited = WaitFor(Wait::Read, deadline); waited != Status::Ok)
            return waited;
    }
}

TcpSocket::Status TcpSocket::StartTls(TlsContext& context, bool control, const Deadline& deadline)
{
    if (Descriptor < 0)
        return Status::Closed;
    // The session stays in place when the handshake fails or is broken off, so later sends cannot
    // fall back to plain text; Close removes it.
    Tls = std::make_unique<TlsSession>(context, Descriptor, control);
    for (;;) {
        if (Cancel.IsRaised())
            return Status::Cancelled;
        Status waited = Status::Ok;
        // The handshake goes back and forth, so each step says which direction it waits for, and
        // is repeated once the socket is ready.
        switch (const TlsSession::Step step = Tls->Handshake()) {
        case TlsSession::Step::Done:
            return Status::Ok;
        case TlsSession::Step::WantRead:
        case TlsSession::Step::WantWrite:
            waited = WaitFor(step == TlsSession::Step::WantWrite ? Wait::Write : Wait::Read, deadline);
            break;
        case TlsSession::Step::Closed:
        // A peer that hangs up during the handshake counts as a TLS failure as well, not as an
        // ordinary Closed.
        case TlsSession::Step::Failed:
            TlsFailure = Tls->FailureText();
            return Tls->CertificateRejected() ? Status::CertificateRejected : Status::TlsFailed;
        }
        if (waited != Status::Ok)
            return waited;
    }
}

void TcpSocket::ReadArrivedTlsRecords()
{
    if (Tls && !TlsEnded)
        Tls->ReadArrivedRecords();
}

TcpSocket::Status TcpSocket::FailTls()
{
    TlsFailure = Tls->FailureText();
    return Status::TlsFailed;
}

TcpSocket::Status TcpSocket::SendTls(QByteArrayView data, const Deadline& deadline)
{
    qsizetype sent = 0;
    while (sent < data.size()) {
        // Bytes the socket takes at once never wait, so a cancel is looked for here.
        if (Cancel.IsRaised())
            return Status::Cancelled;
        qint64 count = 0;
        Status waited = Status::Ok;
        // A write may take only part of the data, as the context allows partial writes. When it
        // has to wait, sent does not move, so the retry offers the same bytes, as OpenSSL demands.
        // TLS may need to read before it can write, hence both kinds of wait.
        switch (const TlsSession::Step step = Tls->Write(data.data() + sent, data.size() - sent, &count)) {
        case TlsSession::Step::Done:
            sent += count;
            continue;
        case TlsSession::Step::WantRead:
        case TlsSession::Step::WantWrite:
            waited = WaitFor(step == TlsSession::Step::WantWrite ? Wait::Write : Wait::Read, deadline);
            break;
        case TlsSession::Step::Closed:
            return Status::Closed;
        case TlsSession::Step::Failed:
            return FailTls();
        }
        if (waited != Status::Ok)
            return waited;
    }
    return Status::Ok;
}

// Adds to what received already counts, so callers set it to zero first.
TcpSocket::Status TcpSocket::ReceiveTls(char* buffer, qint64 capacity, qint64* received, const Deadline& deadline)
{
    if (TlsEnded)
        return Status::Closed;
    // Records come 16 KiB at a time; what has arrived fills the buffer in one call.
    for (;;) {
        if (Cancel.IsRaised())
            return Status::Cancelled;
        qint64 count = 0;
        const TlsSession::Step step = Tls->Read(buffer + *received, capacity - *received, &count);
        if (step == TlsSession::Step::Done) {
            *received += count;
            if (*received == capacity)
                return Status::Ok;
            continue;
        }
        // Bytes in hand are delivered before any wait. With room for 32768 bytes and 16384
        // arrived, the call returns those 16384. If the stream ended right behind them, TlsEnded
        // keeps that for the next call, which then returns Closed.
        if (*received > 0 && step != TlsSession::Step::Failed) {
            TlsEnded = step == TlsSession::Step::Closed;
            return Status::Ok;
        }
        Status waited = Status::Ok;
        switch (step) {
        // Done has been dealt with above and does not get this far.
        case TlsSession::Step::Done:
            break;
        case TlsSession::Step::WantRead:
        case TlsSession::Step::WantWrite:
            waited = WaitFor(step == TlsSession::Step::WantWrite ? Wait::Write : Wait::Read, deadline);
            break;
        case TlsSession::Step::Closed:
            TlsEnded = true;
            return Status::Closed;
        case TlsSession::Step::Failed:
            return FailTls();
        }
        if (waited != Status::Ok)
            return waited;
    }
}

// Acts on the TCP stream alone, and reading remains possible. Finish is the orderly end for a
// connection with TLS.
void TcpSocket::ShutdownWrite()
{
    if (Descriptor >= 0)
        ::shutdown(Descriptor, SHUT_WR);
}

TcpSocket::Status TcpSocket::Listen(const SocketAddress& local)
{
    Close();
    SocketAddress address = local;
    // Port 0 lets the system choose; LocalAddress tells the chosen port afterwards. Only the copy
    // is changed, so the caller may pass the address of another connection, port included.
    address.SetPort(0);
    Descriptor = OpenSocket(address.Family());
    if (Descriptor < 0)
        return Fail(errno);
    if (::bind(Descriptor, address.Raw(), address.RawLength()) != 0 || ::listen(Descriptor, 4) != 0) {
        const Status status = Fail(errno);
        Close();
        return status;
    }
    return Status::Ok;
}

// One deadline covers the whole call, so connections from other hosts, closed one after another,
// do not prolong it.
TcpSocket::Status TcpSocket::Accept(TcpSocket* accepted, const SocketAddress& allowedHost, const Deadline& deadline)
{
    for (;;) {
        if (const Status waited = WaitFor(Wait::Read, deadline); waited != Status::Ok)
            return waited;
        SocketAddress peer;
        socklen_t length = SocketAddress::Capacity;
        const int descriptor = ::accept4(Descriptor, peer.Raw(), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor < 0) {
            // The connection that woke the poll may be gone by the time it is accepted; that is no
            // failure of the listening socket, so the wait goes on.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED)
                continue;
            return Fail(errno);
        }
        peer.SetRawLength(length);
        // Only the server we talk to may open our data connection.
        if (!peer.SameHost(allowedHost)) {
            ::close(descriptor);
            continue;
        }
        // Clears whatever the target held, its flags and TLS session included, before it takes
        // over the new descriptor.
        accepted->Close();
        accepted->Descriptor = descriptor;
        return Status::Ok;
    }
}

SocketAddress TcpSocket::LocalAddress() const
{
    SocketAddress address;
    // Goes in as the room available and comes back as the length the system wrote, which
    // SetRawLength records.
    socklen_t length = SocketAddress::Capacity;
    if (Descriptor >= 0 && ::getsockname(Descriptor, address.Raw(), &length) == 0)
        address.SetRawLength(length);
    return address;
}

// Gives a default-constructed address when the socket is closed or has no peer, as while a connect
// is still under way.
SocketAddress TcpSocket::PeerAddress() const
{
    SocketAddress address;
    socklen_t length = SocketAddress::Capacity;
    if (Descriptor >= 0 && ::getpeername(Descriptor, address.Raw(), &length) == 0)
        address.SetRawLength(length);
    return address;
}
