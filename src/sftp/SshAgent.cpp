/*
 * Speaks the agent protocol over a Unix stream socket: a request goes out behind its 4-byte length
 * and one answer comes back framed the same way. Connect must succeed first, since Exchange
 * refuses to work without a socket. Identities and Sign build a request, pass it to Exchange and
 * parse what it returns. The socket is non-blocking, so sending and receiving fall back on Wait,
 * which sleeps until the socket is ready, the deadline passes or the cancel signal is raised.
 */
#include "sftp/SshAgent.h"

#include "ftp/CancelSignal.h"
#include "sftp/SshWireReader.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr quint8 RequestIdentities = 11;
constexpr quint8 IdentitiesAnswer = 12;
constexpr quint8 SignRequest = 13;
constexpr quint8 SignResponse = 14;
// No agent answer is anywhere near this; a longer one is a broken agent.
constexpr quint32 MaxAnswerLength = 256 * 1024;

// Agent trouble counts as a refused login, so the caller can go on to other credentials. Running
// out of time and cancelling do not pass through here and keep their own kinds.
SftpOutcome AgentFailure(const QString& detail)
{
    return SftpOutcome::Failure(SftpOutcomeKind::AuthRefused, QStringLiteral("agent: ") + detail);
}

} // namespace

SshAgent::SshAgent(const CancelSignal& cancel, int timeoutMilliseconds)
    : Cancel(cancel)
    , TimeoutMilliseconds(timeoutMilliseconds)
{
}

SshAgent::~SshAgent()
{
    if (Socket >= 0)
        ::close(Socket);
}

// Sleeps on the socket and the cancel descriptor together, so a cancel wakes it at once. After a
// signal the loop polls again with what is left of the deadline, not with the full time.
SftpOutcome SshAgent::Wait(short events, const Deadline& deadline)
{
    for (;;) {
        pollfd fds[2] = {{Socket, events, 0}, {Cancel.Descriptor(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, deadline.RemainingMilliseconds());
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return SftpOutcome::Failure(SftpOutcomeKind::TimedOut, QStringLiteral("the SSH agent does not answer"));
        if (Cancel.IsRaised())
            return SftpOutcome::Failure(SftpOutcomeKind::Cancelled);
        if (ready < 0)
            return AgentFailure(QString::fromLocal8Bit(strerror(errno)));
        // Success says only that poll woke up. A hangup or socket error ends the wait too, and
        // shows in the caller's next send, recv or SO_ERROR query.
        return SftpOutcome::Success();
    }
}

SftpOutcome SshAgent::Connect(const QString& socketPath)
{
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path must leave room for the terminating zero that the zeroed address supplies. On
    // Linux, where sun_path has 108 bytes, 107 bytes pass and 108 are refused.
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
        return AgentFailure(QStringLiteral("no usable socket path"));
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    Socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (Socket < 0)
        return AgentFailure(QString::fromLocal8Bit(strerror(errno)));
    if (::connect(Socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return SftpOutcome::Success();
    if (errno != EINPROGRESS && errno != EAGAIN)
        return AgentFailure(QString::fromLocal8Bit(strerror(errno)));
    if (const SftpOutcome waited = Wait(POLLOUT, Deadline::AfterMilliseconds(TimeoutMilliseconds)); !waited.IsOk())
        return waited;
    // A writable socket does not tell how a pending connect ended; SO_ERROR holds its error, or 0
    // for success.
    int error = 0;
    socklen_t length = sizeof error;
    getsockopt(Socket, SOL_SOCKET, SO_ERROR, &error, &length);
    return error == 0 ? SftpOutcome::Success() : AgentFailure(QString::fromLocal8Bit(strerror(error)));
}

// Sends one request and returns the answer without its length prefix. One deadline spans both
// directions, so a slow send leaves less time for the answer.
SftpResult<QByteArray> SshAgent::Exchange(const QByteArray& request)
{
    if (Socket < 0)
        return {AgentFailure(QStringLiteral("not connected")), {}};
    const Deadline deadline = Deadline::AfterMilliseconds(TimeoutMilliseconds);
    QByteArray message;
    AppendSshString(&message, request);
    qsizetype sent = 0;
    while (sent < message.size()) {
        // send may take only part of the message, hence the running offset. MSG_NOSIGNAL turns a
        // vanished agent into an EPIPE error instead of a signal that would end the process.
        const ssize_t count = ::send(Socket, message.constData() + sent, size_t(message.size() - sent), MSG_NOSIGNAL);
        if (count >= 0) {
            sent += count;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return {AgentFailure(QString::fromLocal8Bit(strerror(errno))), {}};
        if (const SftpOutcome waited = Wait(POLLOUT, deadline); !waited.IsOk())
            return {waited, {}};
    }

    QByteArray answer;
    // The target starts at the 4 length bytes and grows once they are in: a length of 5 makes it
    // 9, and the caller gets the last 5 bytes. Asking recv for no more than is still wanted keeps
    // the length and the body apart.
    qsizetype wanted = 4;
    while (answer.size() < wanted) {
        char buffer[16 * 1024];
        const ssize_t count = ::recv(Socket, buffer, size_t(qMin<qsizetype>(sizeof buffer, wanted - answer.size())), 0);
        if (count > 0) {
            answer.append(buffer, count);
            if (wanted == 4 && answer.size() == 4) {
                quint32 length = 0;
                SshWireReader(answer).Number(&length);
                // Checked before any of the body is read, so a senseless length cannot make the
                // buffer grow without bound.
                if (length == 0 || length > MaxAnswerLength)
                    return {AgentFailure(QStringLiteral("an answer of %1 bytes").arg(length)), {}};
                wanted = 4 + qsizetype(length);
            }
            continue;
        }
        if (count == 0)
            return {AgentFailure(QStringLiteral("the agent closed the connection")), {}};
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return {AgentFailure(QString::fromLocal8Bit(strerror(errno))), {}};
        if (const SftpOutcome waited = Wait(POLLIN, deadline); !waited.IsOk())
            return {waited, {}};
    }
    return {SftpOutcome::Success(), answer.mid(4)};
}

SftpResult<QList<SshAgent::Identity>> SshAgent::Identities()
{
    const SftpResult<QByteArray> answer = Exchange(QByteArray(1, char(RequestIdentities)));
    if (!answer.IsOk())
        return {answer.Outcome, {}};
    SshWireReader reader(answer.Value);
    quint8 type = 0;
    quint32 count = 0;
    if (!reader.Byte(&type) || type != IdentitiesAnswer || !reader.Number(&count))
        return {AgentFailure(QStringLiteral("no list of keys")), {}};
    QList<Identity> identities;
    // The count is the agent's claim and reserves no memory; if it exceeds the keys really
    // present, the first failing read ends the loop.
    for (quint32 index = 0; index < count; ++index) {
        Identity identity;
        if (!reader.String(&identity.KeyBlob) || !reader.String(&identity.Comment))
            return {AgentFailure(QStringLiteral("a broken list of keys")), {}};
        identities << identity;
    }
    return {SftpOutcome::Success(), identities};
}

// The answer is nested: its string is a blob that itself holds two strings, the algorithm and the
// signature bytes, so a second reader takes it apart.
SftpResult<SshAgent::Signature> SshAgent::Sign(const QByteArray& keyBlob, const QByteArray& data, quint32 flags)
{
    QByteArray request(1, char(SignRequest));
    AppendSshString(&request, keyBlob);
    AppendSshString(&request, data);
    AppendSshNumber(&request, flags);
    const SftpResult<QByteArray> answer = Exchange(request);
    if (!answer.IsOk())
        return {answer.Outcome, {}};
    SshWireReader reader(answer.Value);
    quint8 type = 0;
    QByteArray blob;
    if (!reader.Byte(&type) || type != SignResponse || !reader.String(&blob))
        return {AgentFailure(QStringLiteral("the agent refused to sign")), {}};
    Signature signature;
    SshWireReader parts(blob);
    if (!parts.String(&signature.Algorithm) || !parts.String(&signature.Bytes))
        return {AgentFailure(QStringLiteral("a broken signature")), {}};
    return {SftpOutcome::Success(), signature};
}
