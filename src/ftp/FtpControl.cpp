/*
 * Keeps commands and replies paired on one socket although commands may be batched, deferred or
 * sent ahead of their turn. SendFramed puts the lines queued by SendWithNext in front of the new
 * ones and moves them to Unanswered; Read then takes their replies off before the one its caller
 * wants. ReplyAhead marks one more outstanding reply, which has to be consumed before the next
 * send. Failures that break this pairing, such as a lost socket, a missed deadline or an
 * unreadable reply, pass through End, which closes the connection and notifies the owner.
 */
#include "ftp/FtpControl.h"

#include "ftp/TlsContext.h"
#include "platform/SystemErrorText.h"

#include <QStringDecoder>

#include <algorithm>
#include <utility>

namespace {

// Servers send one or two before a transfer; endless ones must not hold a call.
constexpr int MaxPreliminaryReplies = 8;

} // namespace

FtpControl::FtpControl(CancelSignal& cancel, const FtpSettings& settings, std::function<void()> ended)
    : Socket(cancel)
    , Settings(settings)
    , Ended(std::move(ended))
{
}

FtpResult FtpControl::Connect(const QList<SocketAddress>& addresses)
{
    Close();
    // An empty address list never enters the loop, so it is reported as a failed connect, not as
    // success.
    TcpSocket::Status status = TcpSocket::Status::Failed;
    for (const SocketAddress& address : addresses) {
        // The limit applies per address: three unreachable ones can take three times
        // ConnectMilliseconds. The last address tried determines the failure reported, and a
        // cancel stops the search at once.
        status = Socket.Connect(address, Deadline::AfterMilliseconds(Settings.Limits.ConnectMilliseconds));
        if (status == TcpSocket::Status::Ok || status == TcpSocket::Status::Cancelled)
            break;
    }
    return SocketFailure(Socket, status, FtpError::ConnectionRefused);
}

FtpResult FtpControl::StartTls(TlsContext& tls)
{
    if (!tls.IsValid())
        return End(Failure(FtpError::TlsFailed));
    const TcpSocket::Status status = Socket.StartTls(tls, true, Deadline::AfterMilliseconds(Settings.Limits.ConnectMilliseconds));
    if (status == TcpSocket::Status::Ok)
        return {};
    return End(SocketFailure(Socket, status, FtpError::TlsFailed));
}

void FtpControl::SayGoodbye()
{
    if (!Socket.IsOpen())
        return;
    if (Deferred.isEmpty()) {
        Socket.Send("QUIT\r\n", Deadline::AfterMilliseconds(1000));
        return;
    }
    // Commands still waiting for a write are carried out before the end:
    // their replies show the server has taken them.
    const Deadline deadline = ReplyDeadline();
    if (!Send({"QUIT"}, deadline))
        return;
    // Send has moved the deferred lines to Unanswered. ReadNext is called directly because Read
    // would clear that list itself and then wait for one reply more, the one to QUIT. Refusals no
    // longer matter here and are ignored.
    while (!Unanswered.isEmpty()) {
        Unanswered.removeFirst();
        FtpReply reply;
        if (!ReadNext(&reply, deadline))
            return;
    }
}

void FtpControl::Close()
{
    Socket.Close();
    Replies.Clear();
    Mask.Clear();
    ReplyAhead = false;
    Deferred.clear();
    Unanswered.clear();
}

FtpResult FtpControl::End(const FtpResult& failure)
{
    // Close also clears the mask, so a failure quoting a server line has to be built before End is
    // entered, as the callers do by passing it as the argument. The owner is told last and finds
    // the connection already closed.
    Close();
    if (Ended)
        Ended();
    return failure;
}

bool FtpControl::TakeReplyAhead()
{
    return std::exchange(ReplyAhead, false);
}

FtpResult FtpControl::Send(const QList<QByteArrayView>& lines, const Deadline& deadline)
{
    QByteArray framed;
    for (const QByteArrayView line : lines)
        Frame(line, &framed);
    return SendFramed(framed, deadline);
}

void FtpControl::Frame(QByteArrayView line, QByteArray* framed)
{
    // Counted when the line is framed for a write, so a deferred command counts only once it goes
    // out.
    ++CommandCount;
    *framed += line;
    *framed += "\r\n";
}

FtpResult FtpControl::SendFramed(QByteArray& framed, const Deadline& deadline)
{
    // Whatever comes next is answered after the command sent ahead.
    if (TakeReplyAhead()) {
        FtpReply unused;
        // Read, not ReadNext: replies to deferred commands may still precede the one sent ahead.
        // After MFMT, MDTM and EPSV in one write, reading the MDTM reply removes the MFMT one, and
        // this call then drops the EPSV one.
        if (const FtpResult read = Read(&unused, deadline); !read) {
            SecretMask::Wipe(framed);
            return read;
        }
    }
    // Deferred lines go first in the write and join the end of Unanswered, so the list has the
    // same order as the replies. Changing either side alone would assign replies to the wrong
    // commands.
    if (!Deferred.isEmpty()) {
        QByteArray ahead;
        for (const DeferredLine& line : std::as_const(Deferred))
            Frame(line.Line, &ahead);
        framed.prepend(ahead);
        Unanswered += Deferred;
        Deferred.clear();
    }
    const TcpSocket::Status status = Socket.Send(framed, deadline);
    // The lines may carry the password.
    SecretMask::Wipe(framed);
    if (status != TcpSocket::Status::Ok)
        return End(SocketFailure(Socket, status, FtpError::ConnectionLost));
    return {};
}

void FtpControl::SendWithNext(const QByteArray& line, FtpError refusal)
{
    Deferred.append(DeferredLine {line, refusal});
}

FtpResult FtpControl::Read(FtpReply* reply, const Deadline& deadline)
{
    // The commands that went out ahead of this one are answered first.
    while (!Unanswered.isEmpty()) {
        // Taken as a copy, because a failing read closes the connection and clears the list while
        // this entry is in use.
        const DeferredLine line = Unanswered.takeFirst();
        FtpReply answer;
        if (const FtpResult read = ReadNext(&answer, deadline); !read)
            return read;
        if (line.Refusal != FtpError::None && !answer.IsPositive())
            return End(Failure(line.Refusal, answer.LastLine()));
    }
    return ReadNext(reply, deadline);
}

FtpResult FtpControl::ReadNext(FtpReply* reply, const Deadline& deadline)
{
    char buffer[16 * 1024];
    for (;;) {
        // Parsing comes before the deadline check and the socket: one receive may bring several
        // replies, and one already buffered is delivered even when the deadline has passed.
        const FtpReplyReader::Status parsed = Replies.Next(reply);
        if (parsed == FtpReplyReader::Status::Complete)
            return {};
        if (parsed == FtpReplyReader::Status::Invalid)
            return End(Failure(FtpError::BadReply));
        // A socket with bytes waiting never waits, so a server that keeps
        // sending would never meet the deadline there.
        if (deadline.HasPassed())
            return End(Failure(FtpError::TimedOut));
        qint64 received = 0;
        const TcpSocket::Status status = Socket.Receive(buffer, sizeof buffer, &received, deadline);
        if (status != TcpSocket::Status::Ok)
            return End(SocketFailure(Socket, status, FtpError::ConnectionLost));
        Replies.Append(QByteArrayView(buffer, received));
    }
}

FtpResult FtpControl::ReadFinal(FtpReply* reply, const Deadline& deadline)
{
    // The bound is inclusive, so up to nine replies are read: eight preliminary ones followed by a
    // final one succeed, while a ninth preliminary one ends the connection.
    for (int preliminary = 0; preliminary <= MaxPreliminaryReplies; ++preliminary) {
        if (const FtpResult read = Read(reply, deadline); !read)
            return read;
        if (!reply->IsPreliminary())
            return {};
    }
    return End(Failure(FtpError::BadReply, reply->LastLine()));
}

FtpResult FtpControl::Exchange(const QByteArray& line, FtpReply* reply)
{
    const Deadline deadline = ReplyDeadline();
    if (const FtpResult sent = Send({line}, deadline); !sent)
        return sent;
    return Read(reply, deadline);
}

FtpResult FtpControl::Failure(FtpError error, const QByteArray& serverLine) const
{
    // A server may echo what it was sent; the password never reaches a text,
    // not even in part, so it is masked before the line is cut for display.
    const QString line = QStringDecoder(Settings.CodePage.constData())(serverLine);
    // The code is taken from the line itself: "550 No such file" gives 550, while an empty line or
    // a text without three leading digits gives 0. The size check has to come first, since the
    // scan reads three characters.
    const bool coded = serverLine.size() >= 3 && std::all_of(serverLine.cbegin(), serverLine.cbegin() + 3, [](char c) {
        return c >= '0' && c <= '9';
    });
    return FtpResult::Failure(error, Mask.Apply(line), coded ? serverLine.left(3).toInt() : 0);
}

// Translates a socket status without closing anything; callers that cannot go on wrap the result
// in End. Ok becomes success, so a status can be passed straight through. Only Closed yields
// otherwise, because what a closed socket means depends on the step: a lost connection while
// reading, a failed handshake during StartTls.
FtpResult FtpControl::SocketFailure(const TcpSocket& socket, TcpSocket::Status status, FtpError otherwise) const
{
    switch (status) {
    case TcpSocket::Status::Ok:
        return {};
    case TcpSocket::Status::TimedOut:
        return Failure(FtpError::TimedOut);
    case TcpSocket::Status::Cancelled:
        return Failure(FtpError::Cancelled);
    case TcpSocket::Status::Refused:
        return Failure(FtpError::ConnectionRefused);
    case TcpSocket::Status::Failed:
        // The system's text is no server line: it is not in the server's code page.
        return FtpResult::Failure(FtpError::NetworkError, SystemErrorText(socket.LastErrno()));
    case TcpSocket::Status::TlsFailed:
        return Failure(FtpError::TlsFailed, socket.TlsFailureText().toUtf8());
    case TcpSocket::Status::CertificateRejected:
        return Failure(FtpError::CertificateRejected, socket.TlsFailureText().toUtf8());
    case TcpSocket::Status::Closed:
        break;
    }
    return Failure(otherwise);
}
