/*
 * Carries a libssh2 session over a TCP socket, with deadlines and cancelling applied to its waits.
 * Open connects and creates the session, Handshake must follow before the session is of use, and
 * Close says goodbye and frees everything. The session is non-blocking, so waiting is done in
 * WaitForSocket and not inside the library. Broken is the shared state: Break and Sever set it,
 * and Close then skips the farewell.
 */
#include "sftp/SshSession.h"

#include "ftp/CancelSignal.h"
#include "ftp/HostResolver.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <mutex>

namespace {

// libssh2_init is not thread-safe and must come before the first session.
void InitialiseLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { libssh2_init(0); });
}

// Closing politely must not hold up a client that is going away.
constexpr int GoodbyeMilliseconds = 2'000;

} // namespace

SshSession::SshSession(const CancelSignal& cancel)
    : Cancel(cancel)
    , Socket(cancel)
{
    InitialiseLibrary();
}

SshSession::~SshSession()
{
    Close();
}

// Ends any earlier session first, so one object can be opened again. Success means a connected
// socket and a fresh session; no SSH data has been exchanged yet.
SftpOutcome SshSession::Open(const QString& host, quint16 port, int connectMilliseconds, int replyMilliseconds)
{
    Close();
    ConnectMilliseconds = connectMilliseconds;
    ReplyMilliseconds = replyMilliseconds;
    QList<SocketAddress> addresses;
    switch (HostResolver::Resolve(host, port, Deadline::AfterMilliseconds(connectMilliseconds), Cancel, &addresses)) {
    case HostResolver::Status::Ok:
        break;
    case HostResolver::Status::NotFound:
        return SftpOutcome::Failure(SftpOutcomeKind::NameNotResolved, host);
    case HostResolver::Status::TimedOut:
        return SftpOutcome::Failure(SftpOutcomeKind::TimedOut);
    case HostResolver::Status::Cancelled:
        return SftpOutcome::Failure(SftpOutcomeKind::Cancelled);
    }

    // This value stands if the address list is empty, which then ends as a Network failure.
    TcpSocket::Status status = TcpSocket::Status::Failed;
    // Addresses are tried in turn, each with the full connect time, and the last one tried decides
    // the outcome: a timeout followed by a refusal is reported as ConnectionRefused. A cancel
    // stops the loop at once.
    for (const SocketAddress& address : std::as_const(addresses)) {
        status = Socket.Connect(address, Deadline::AfterMilliseconds(connectMilliseconds));
        if (status == TcpSocket::Status::Ok || status == TcpSocket::Status::Cancelled)
            break;
    }
    switch (status) {
    case TcpSocket::Status::Ok:
        break;
    case TcpSocket::Status::Cancelled:
        return SftpOutcome::Failure(SftpOutcomeKind::Cancelled);
    case TcpSocket::Status::TimedOut:
        return SftpOutcome::Failure(SftpOutcomeKind::TimedOut);
    case TcpSocket::Status::Refused:
        return SftpOutcome::Failure(SftpOutcomeKind::ConnectionRefused);
    default:
        return SftpOutcome::Failure(SftpOutcomeKind::Network, QString::fromLocal8Bit(strerror(Socket.LastErrno())));
    }

    Session = libssh2_session_init();
    if (!Session) {
        // The connection is already up here and would stay open without a session to use it.
        Socket.Close();
        return SftpOutcome::Failure(SftpOutcomeKind::Network, QStringLiteral("libssh2_session_init"));
    }
    Broken = false;
    // In blocking mode the library would wait by itself, where neither the deadline nor the cancel
    // signal reaches it.
    libssh2_session_set_blocking(Session, 0);
    return SftpOutcome::Success();
}

SftpOutcome SshSession::Handshake(const QByteArray& hostKeyMethods)
{
    // Only names this build of the library knows: dropping one it does not
    // know, it copies within overlapping memory.
    const char** supported = nullptr;
    // An error gives a negative count, so nothing is matched below and there is no list to free.
    const int count = libssh2_session_supported_algs(Session, LIBSSH2_METHOD_HOSTKEY, &supported);
    QList<QByteArray> offered;
    // Walking the caller's list on the outside keeps its order: "ssh-ed25519,ssh-dss" becomes
    // "ssh-ed25519" if the library lacks the second.
    for (const QByteArray& method : hostKeyMethods.split(',')) {
        for (int index = 0; index < count; ++index) {
            if (method == supported[index])
                offered << method;
        }
    }
    if (count > 0)
        libssh2_free(Session, supported);
    // With no name in common the library keeps its own default preference.
    if (!offered.isEmpty())
        libssh2_session_method_pref(Session, LIBSSH2_METHOD_HOSTKEY, offered.join(',').constData());
    // Key exchange counts as part of connecting and so gets the connect time, not the reply time.
    const Step handshake = Run([&] { return libssh2_session_handshake(Session, Socket.NativeDescriptor()); },
        Deadline::AfterMilliseconds(ConnectMilliseconds));
    if (!handshake.Outcome.IsOk())
        return handshake.Outcome;
    if (handshake.Code != 0)
        return LibraryFailure();
    return SftpOutcome::Success();
}

void SshSession::Close()
{
    // A broken session gets no farewell, as its connection can no longer be relied on. The result
    // is ignored because Drop follows in either case.
    if (Session && !Broken) {
        const Deadline deadline = Deadline::AfterMilliseconds(GoodbyeMilliseconds);
        Run([&] { return libssh2_session_disconnect(Session, "Closed"); }, deadline);
    }
    Drop();
}

// Shuts the connection down but keeps the descriptor open, so its number stays valid until Drop
// closes it.
void SshSession::Sever()
{
    Broken = true;
    if (Socket.IsOpen())
        ::shutdown(Socket.NativeDescriptor(), SHUT_RDWR);
}

// The order matters: severing first keeps the freeing from waiting on the peer, and the socket is
// closed last because the library still holds its descriptor while it frees the session.
void SshSession::Drop()
{
    Sever();
    if (Session) {
        // Freeing a non-blocking session can ask to be called again; the limit of eight keeps this
        // loop finite.
        for (int attempt = 0; attempt < 8 && libssh2_session_free(Session) == LIBSSH2_ERROR_EAGAIN; ++attempt) {
        }
        Session = nullptr;
    }
    Socket.Close();
    Broken = false;
}

SftpOutcome SshSession::CheckCancel()
{
    if (Cancel.IsRaised())
        return Break(SftpOutcomeKind::Cancelled);
    return SftpOutcome::Success();
}

SftpOutcome SshSession::WaitForSocket(const Deadline& deadline)
{
    for (;;) {
        // Asked anew before each poll, since the library may need to read in the middle of a
        // write, or the reverse.
        const int directions = libssh2_session_block_directions(Session);
        short events = 0;
        if (directions & LIBSSH2_SESSION_BLOCK_INBOUND)
            events |= POLLIN;
        if (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND)
            events |= POLLOUT;
        // If the library names no direction, incoming data is awaited.
        pollfd fds[2] = {
            {Socket.NativeDescriptor(), events != 0 ? events : short(POLLIN), 0},
            {Cancel.Descriptor(), POLLIN, 0},
        };
        const int ready = ::poll(fds, 2, deadline.RemainingMilliseconds());
        if (ready < 0 && errno == EINTR)
            continue;
        // A wait that ran out is a timeout even if a cancel came just then.
        if (ready == 0)
            return Break(SftpOutcomeKind::TimedOut);
        if (Cancel.IsRaised())
            return Break(SftpOutcomeKind::Cancelled);
        if (ready < 0)
            return Break(SftpOutcomeKind::Network, QString::fromLocal8Bit(strerror(errno)));
        return SftpOutcome::Success();
    }
}

// Only marks the session; freeing it is left to Close or Drop.
SftpOutcome SshSession::Break(SftpOutcomeKind kind, const QString& detail)
{
    Broken = true;
    return SftpOutcome::Failure(kind, detail);
}

QString SshSession::LastLibraryError() const
{
    if (!Session)
        return {};
    char* message = nullptr;
    // The last argument, 0, leaves the message in the library's hands, so it is copied into a
    // QString and not freed here.
    libssh2_session_last_error(Session, &message, nullptr, 0);
    return message ? QString::fromUtf8(message) : QString();
}

SftpOutcome SshSession::LibraryFailure(SftpOutcomeKind kind)
{
    return Break(kind, LastLibraryError());
}
