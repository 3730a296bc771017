/*
 * Agrees with the server on a data connection through control commands, then opens it and passes
 * the bytes. In passive mode Open only starts the connect, and CompleteConnect waits for it once
 * the transfer command is out; in active mode Open listens, and Accept takes the server's
 * connection after the command is answered. StartTls follows either way, before the first byte. A
 * permanent refusal of EPSV or EPRT is noted in the caller's Fallbacks, so later transfers go
 * straight to the older command. Failures of the data sockets are only reported here; whether the
 * control connection ends too is the caller's decision.
 */
#include "ftp/FtpDataChannel.h"

#include "ftp/FtpControl.h"

#include <QList>

namespace {

// The numbers of "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)"; only the port is used.
bool ParsePassivePort(const QByteArray& line, quint16* port)
{
    // Starts behind the reply code, whose digits would otherwise be taken for h1. Searching for
    // the first digit instead of a parenthesis also accepts replies that leave the parentheses
    // out.
    qsizetype at = 3;
    while (at < line.size() && !(line[at] >= '0' && line[at] <= '9'))
        ++at;
    const QList<QByteArray> fields = line.mid(at).split(',');
    // More than six fields are accepted, since text after the numbers may contain commas.
    if (fields.size() < 6)
        return false;
    int numbers[6] = {};
    for (int i = 0; i < 6; ++i) {
        QByteArray field = fields[i].trimmed();
        // The last number has the closing parenthesis and perhaps more text attached: "80)." is
        // cut to "80". A field without leading digits becomes empty and fails the conversion
        // below.
        if (i == 5) {
            qsizetype digits = 0;
            while (digits < field.size() && field[digits] >= '0' && field[digits] <= '9')
                ++digits;
            field.truncate(digits);
        }
        bool ok = false;
        numbers[i] = field.toInt(&ok);
        // Each number has to fit a byte, which keeps the port within 16 bits: 195 and 80 give 195
        // * 256 + 80 = 50000.
        if (!ok || numbers[i] < 0 || numbers[i] > 255)
            return false;
    }
    *port = quint16(numbers[4] * 256 + numbers[5]);
    return *port != 0;
}

// The port of "229 Entering Extended Passive Mode (|||port|)".
bool ParseExtendedPassivePort(const QByteArray& line, quint16* port)
{
    const qsizetype open = line.indexOf('(');
    if (open < 0 || open + 4 >= line.size())
        return false;
    // The server chooses the delimiter, so it is read from the reply. In "(|||6446|)" with open at
    // 0, the delimiters stand at 1 to 3, the port starts at 4 and close is 8, which leaves 8 - 0 -
    // 4 = 4 digits.
    const char delimiter = line[open + 1];
    if (line[open + 2] != delimiter || line[open + 3] != delimiter)
        return false;
    const qsizetype close = line.indexOf(delimiter, open + 4);
    if (close < 0)
        return false;
    bool ok = false;
    // Converted in a wider type and checked before narrowing, so 70000 is rejected and does not
    // wrap to another port.
    const uint value = line.mid(open + 4, close - open - 4).toUInt(&ok);
    if (!ok || value == 0 || value > 65535)
        return false;
    *port = quint16(value);
    return true;
}

} // namespace

FtpDataChannel::FtpDataChannel(CancelSignal& cancel, FtpControl& control, const FtpSettings& settings)
    : Socket(cancel)
    , Listener(cancel)
    , Control(control)
    , Settings(settings)
{
}

FtpResult FtpDataChannel::Open(bool passive, const SocketAddress& server, Fallbacks& learnt)
{
    return passive ? OpenPassive(server, learnt) : OpenActive(learnt);
}

FtpResult FtpDataChannel::OpenPassive(const SocketAddress& server, Fallbacks& learnt)
{
    FtpReply reply;
    quint16 port = 0;
    if (!learnt.EpsvRefused) {
        // Its EPSV may have gone out ahead, with the command before.
        const FtpResult answered = Control.TakeReplyAhead() ? Control.Read(&reply, Control.ReplyDeadline())
                                                            : Control.Exchange("EPSV", &reply);
        if (!answered)
            return answered;
        if (reply.Code == 229 && ParseExtendedPassivePort(reply.LastLine(), &port)) {
            SocketAddress address = server;
            address.SetPort(port);
            // Otherwise a failing connect after EPSV would be explained with the PASV reply of an
            // earlier transfer.
            PassiveReplyLine.clear();
            const TcpSocket::Status status = Socket.BeginConnect(address);
            return Control.SocketFailure(Socket, status, FtpError::NoPassiveConnection);
        }
        // Only a 5xx reply rules EPSV out for the rest of the connection. After a 4xx, or a 229
        // whose port cannot be read, PASV is tried this time and EPSV again for the next transfer.
        learnt.EpsvRefused = reply.Class() == 5;
    }
    // A PASV reply has room for an IPv4 address only, so on IPv6 there is nothing left to try.
    if (server.IsIpv6())
        return Control.Failure(FtpError::NoPassiveConnection, reply.LastLine());
    if (const FtpResult answered = Control.Exchange("PASV", &reply); !answered)
        return answered;
    if (reply.Code != 227 || !ParsePassivePort(reply.LastLine(), &port))
        return Control.Failure(FtpError::NoPassiveConnection, reply.LastLine());
    // The data connection goes to the server we talk to, whatever address
    // the reply names, so that no server can aim it at a third host.
    SocketAddress address = server;
    address.SetPort(port);
    // Stored before Connected runs, which quotes it if the connect fails at once; CompleteConnect
    // relies on it later.
    PassiveReplyLine = reply.LastLine();
    return Connected(Socket.BeginConnect(address));
}

FtpResult FtpDataChannel::CompleteConnect()
{
    return Connected(Socket.CompleteConnect(ConnectDeadline()));
}

FtpResult FtpDataChannel::Connected(TcpSocket::Status status) const
{
    if (status == TcpSocket::Status::Ok)
        return {};
    // After PASV the reply names the address it gave, for whoever has to find out why.
    if (status != TcpSocket::Status::Cancelled && !PassiveReplyLine.isEmpty())
        return Control.Failure(FtpError::NoPassiveConnection, PassiveReplyLine);
    return Control.SocketFailure(Socket, status, FtpError::NoPassiveConnection);
}

FtpResult FtpDataChannel::OpenActive(Fallbacks& learnt)
{
    const SocketAddress local = Control.LocalAddress();
    if (const TcpSocket::Status status = Listener.Listen(local); status != TcpSocket::Status::Ok)
        return Control.SocketFailure(Listener, status, FtpError::NoActiveConnection);
    // The server is told what the listener reports, not local, whose port belongs to the control
    // connection.
    SocketAddress listening = Listener.LocalAddress();

    FtpReply reply;
    if (!learnt.EprtRefused) {
        const QByteArray host = listening.HostText().toLatin1();
        const QByteArray port = QByteArray::number(listening.Port());
        const QByteArray family = listening.IsIpv6() ? "2" : "1";
        if (const FtpResult answered = Control.Exchange("EPRT |" + family + '|' + host + '|' + port + '|', &reply); !answered)
            return answered;
        if (reply.IsPositive())
            return {};
        learnt.EprtRefused = reply.Class() == 5;
        // A server that connected before it failed left that connection
        // waiting here; PORT gets a listener of its own.
        if (const TcpSocket::Status status = Listener.Listen(local); status != TcpSocket::Status::Ok)
            return Control.SocketFailure(Listener, status, FtpError::NoActiveConnection);
        // The new listener may have another port, so the address announced by PORT has to be read
        // again.
        listening = Listener.LocalAddress();
    }
    if (!listening.IsIpv6()) {
        QByteArray numbers = listening.HostText().toLatin1();
        numbers.replace('.', ',');
        const quint16 value = listening.Port();
        // PORT takes the port as two bytes, high one first: 5001 is sent as 19,137, since 19 * 256
        // + 137 = 5001.
        const QByteArray command = "PORT " + numbers + ',' + QByteArray::number(value >> 8) + ',' + QByteArray::number(value & 0xFF);
        if (const FtpResult answered = Control.Exchange(command, &reply); !answered)
            return answered;
        if (reply.IsPositive())
            return {};
    }
    // Reached only when no command was accepted. After a positive reply the listener stays open,
    // because Accept still needs it.
    Listener.Close();
    return Control.Failure(FtpError::NoActiveConnection, reply.LastLine());
}

FtpResult FtpDataChannel::Accept(const SocketAddress& server)
{
    const TcpSocket::Status status = Listener.Accept(&Socket, server, ConnectDeadline());
    // One connection is taken per transfer, so the listener closes whatever the outcome.
    Listener.Close();
    // A wait that runs out here means the server never connected back, so it is reported as a
    // missing active connection and not as a general timeout.
    if (status == TcpSocket::Status::TimedOut)
        return Control.Failure(FtpError::NoActiveConnection);
    return Control.SocketFailure(Listener, status, FtpError::NoActiveConnection);
}

FtpResult FtpDataChannel::StartTls(TlsContext& tls)
{
    // Tickets that came since the last reply replace the session to resume.
    Control.ReadArrivedTlsRecords();
    return Failure(Socket.StartTls(tls, false, ConnectDeadline()), FtpError::TlsFailed);
}

TcpSocket::Status FtpDataChannel::Receive(char* buffer, qint64 capacity, qint64* received, const Deadline& deadline)
{
    return Socket.Receive(buffer, capacity, received, deadline);
}

TcpSocket::Status FtpDataChannel::Send(QByteArrayView data, const Deadline& deadline)
{
    return Socket.Send(data, deadline);
}

FtpResult FtpDataChannel::Failure(TcpSocket::Status status, FtpError otherwise) const
{
    return Control.SocketFailure(Socket, status, otherwise);
}

void FtpDataChannel::Close()
{
    // Which of the two is open depends on the mode and on how far the transfer got, so both are
    // closed.
    Socket.Close();
    Listener.Close();
}
