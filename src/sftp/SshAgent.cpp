/*
 * Asks an SSH agent on its local socket for its keys and for signatures. Connect has to succeed
 * first; Identities and Sign then each build a request whose first byte is its type and hand it to
 * Exchange. Exchange frames and sends it, collects one complete answer and returns it without the
 * frame, for the caller to take apart with SshWireReader. Answers carry no request number, so one
 * exchange must finish before the next starts.
 */
#include "sftp/SshAgent.h"

#include "sftp/SshWireReader.h"

#include <QFile>

#include <cstring>

namespace {

// The message types of the agent protocol, sent or expected as a message's first byte.
constexpr quint8 RequestIdentities = 11;
constexpr quint8 IdentitiesAnswer = 12;
constexpr quint8 SignRequest = 13;
constexpr quint8 SignResponse = 14;
// No agent answer is anywhere near this; a longer one is a broken agent.
constexpr quint32 MaxAnswerLength = 256 * 1024;

// Agent trouble counts as a refused login, a kind for which EndsSession is false; the prefix shows
// that the agent, not the server, is the source.
SftpOutcome AgentFailure(const QString& detail)
{
    return SftpOutcome::Failure(SftpOutcomeKind::AuthRefused, QStringLiteral("agent: ") + detail);
}

} // namespace

SshAgent::SshAgent(const CancelSignal& cancel, int timeoutMilliseconds)
    : Socket(cancel)
    , TimeoutMilliseconds(timeoutMilliseconds)
{
}

SshAgent::~SshAgent() = default;

// A timeout or a cancel keeps its own kind, which EndsSession treats as final; the other failures
// go through AgentFailure.
SftpOutcome SshAgent::Outcome(TcpSocket::Status status) const
{
    switch (status) {
    case TcpSocket::Status::Ok:
        return SftpOutcome::Success();
    case TcpSocket::Status::TimedOut:
        return SftpOutcome::Failure(SftpOutcomeKind::TimedOut, QStringLiteral("the SSH agent does not answer"));
    case TcpSocket::Status::Cancelled:
        return SftpOutcome::Failure(SftpOutcomeKind::Cancelled);
    case TcpSocket::Status::Closed:
        return AgentFailure(QStringLiteral("the agent closed the connection"));
    default:
        return AgentFailure(QString::fromLocal8Bit(strerror(Socket.LastErrno())));
    }
}

SftpOutcome SshAgent::Connect(const QString& socketPath)
{
    const QByteArray path = QFile::encodeName(socketPath);
    if (path.isEmpty())
        return AgentFailure(QStringLiteral("no usable socket path"));
    return Outcome(Socket.ConnectLocal(path, Deadline::AfterMilliseconds(TimeoutMilliseconds)));
}

SftpResult<QByteArray> SshAgent::Exchange(const QByteArray& request)
{
    if (!Socket.IsOpen())
        return {AgentFailure(QStringLiteral("not connected")), {}};
    // One deadline covers the send and all receives, so an agent that answers in small pieces
    // cannot stretch the wait.
    const Deadline deadline = Deadline::AfterMilliseconds(TimeoutMilliseconds);
    QByteArray message;
    // The length goes in front: the single byte 11 leaves as 00 00 00 01 0b.
    AppendSshString(&message, request);
    if (const SftpOutcome sent = Outcome(Socket.Send(message, deadline)); !sent.IsOk())
        return {sent, {}};

    QByteArray answer;
    // First only the length is wanted, then the length plus the body. A header of 00 00 00 05
    // raises this to 9, and the next receive asks for at most 5 bytes, so nothing beyond this
    // answer is consumed.
    qsizetype wanted = 4;
    while (answer.size() < wanted) {
        char buffer[16 * 1024];
        qint64 count = 0;
        const TcpSocket::Status received
            = Socket.Receive(buffer, qMin<qsizetype>(sizeof buffer, wanted - answer.size()), &count, deadline);
        if (received != TcpSocket::Status::Ok)
            return {Outcome(received), {}};
        answer.append(buffer, count);
        if (wanted == 4 && answer.size() == 4) {
            quint32 length = 0;
            SshWireReader(answer).Number(&length);
            // Checked before more is read, so a bogus length cannot make the buffer grow past the
            // limit. Zero is refused because an answer needs at least its type byte.
            if (length == 0 || length > MaxAnswerLength)
                return {AgentFailure(QStringLiteral("an answer of %1 bytes").arg(length)), {}};
            wanted = 4 + qsizetype(length);
        }
    }
    return {SftpOutcome::Success(), answer.mid(4)};
}
SftpResult<QList<SshAgent::Identity>> SshAgent::Identities()
{
    const SftpResult<QByteArray> answer = Exchange(QByteArray(1, char(RequestIdentities)));
    if (!answer.IsOk())
        return {answer.Outcome, {}};
    // The reader keeps a reference to the bytes, so the answer must outlive it.
    SshWireReader reader(answer.Value);
    quint8 type = 0;
    quint32 count = 0;
    if (!reader.Byte(&type) || type != IdentitiesAnswer || !reader.Number(&count))
        return {AgentFailure(QStringLiteral("no list of keys")), {}};
    QList<Identity> identities;
    // The agent's count is not used to reserve memory: if it exceeds the keys present, the first
    // read past the end fails and the whole list is rejected.
    for (quint32 index = 0; index < count; ++index) {
        Identity identity;
        if (!reader.String(&identity.KeyBlob) || !reader.String(&identity.Comment))
            return {AgentFailure(QStringLiteral("a broken list of keys")), {}};
        identities << identity;
    }
    return {SftpOutcome::Success(), identities};
}

// The flags choose the hash for RSA keys: RsaSha256 or RsaSha512.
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
    // The blob is a string that itself holds two strings, so it needs a second reader.
    SshWireReader parts(blob);
    if (!parts.String(&signature.Algorithm) || !parts.String(&signature.Bytes))
        return {AgentFailure(QStringLiteral("a broken signature")), {}};
    return {SftpOutcome::Success(), signature};
}
