#pragma once

#include "ftp/Deadline.h"
#include "ftp/FtpReplyReader.h"
#include "ftp/FtpResult.h"
#include "ftp/FtpSettings.h"
#include "ftp/SecretMask.h"
#include "ftp/SocketAddress.h"
#include "ftp/TcpSocket.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

class CancelSignal;
class TlsContext;

// The control connection of an FTP client: commands out, replies in, each
// within its deadline, and the failures they come to, with the server's
// line in its code page and the password masked. A failure that leaves the
// connection unusable closes it and tells the owner, whose data connection
// has to end with it.
class FtpControl {
public:
    FtpControl(CancelSignal& cancel, const FtpSettings& settings, std::function<void()> ended);
    FtpControl(const FtpControl&) = delete;
    FtpControl& operator=(const FtpControl&) = delete;

    // Tries the addresses in turn.
    FtpResult Connect(const QList<SocketAddress>& addresses);
    // The handshake on the control connection, which data connections resume.
    FtpResult StartTls(TlsContext& tls);
    // Kept while connected, for masking server lines that echo it.
    void MaskSecret(const QString& secret) { Mask.Set(secret); }
    // QUIT, without waiting for its answer; the commands not yet sent (see
    // SendWithNext) go out with it, and their answers are waited for.
    void SayGoodbye();
    void Close();
    bool IsOpen() const { return Socket.IsOpen(); }
    SocketAddress PeerAddress() const { return Socket.PeerAddress(); }
    SocketAddress LocalAddress() const { return Socket.LocalAddress(); }
    // Tickets that came since the last reply replace the session to resume.
    void ReadArrivedTlsRecords() { Socket.ReadArrivedTlsRecords(); }
    // Bytes received beyond the replies read.
    bool HasUnreadBytes() const { return Replies.HasPending(); }

    Deadline ReplyDeadline() const { return Deadline::AfterMilliseconds(Settings.Limits.ReplyMilliseconds); }
    // In one write; servers answer them in order.
    FtpResult Send(const QList<QByteArrayView>& lines, const Deadline& deadline);
    FtpResult Read(FtpReply* reply, const Deadline& deadline);
    // Skips a bounded number of preliminary (1xx) replies, all within one deadline.
    FtpResult ReadFinal(FtpReply* reply, const Deadline& deadline);
    // One deadline for the whole command, however the reply trickles in.
    FtpResult Exchange(const QByteArray& line, FtpReply* reply);

    // A command nothing waits for (the session's set-up, MFMT): it goes out
    // in the next command's write, and its reply is read before that
    // command's. A refusal, where refusal is not None, ends the connection
    // and fails that command.
    void SendWithNext(const QByteArray& line, FtpError refusal);
    // A command went out ahead of its turn (EPSV with an MDTM); its reply is
    // read by whoever takes it, or dropped before the next command.
    void ExpectReplyAhead() { ReplyAhead = true; }
    bool HasReplyAhead() const { return ReplyAhead; }
    // True once: the caller reads that reply now.
    bool TakeReplyAhead();

    FtpResult Failure(FtpError error, const QByteArray& serverLine = {}) const;
    FtpResult SocketFailure(const TcpSocket& socket, TcpSocket::Status status, FtpError otherwise) const;
    // Closes the connection, tells the owner and answers with failure.
    FtpResult End(const FtpResult& failure);

    // Commands sent since the client was made.
    quint64 CommandsSent() const { return CommandCount; }

private:
    struct DeferredLine {
        QByteArray Line;
        FtpError Refusal = FtpError::None;
    };

    FtpResult ReadNext(FtpReply* reply, const Deadline& deadline);
    void Frame(QByteArrayView line, QByteArray* framed);
    // Wipes framed, which may carry the password.
    FtpResult SendFramed(QByteArray& framed, const Deadline& deadline);

    TcpSocket Socket;
    FtpReplyReader Replies;
    const FtpSettings& Settings;
    std::function<void()> Ended;
    SecretMask Mask;
    bool ReplyAhead = false;
    // Commands for the next write, and those sent whose replies are still to come.
    QList<DeferredLine> Deferred;
    QList<DeferredLine> Unanswered;
    quint64 CommandCount = 0;
};
