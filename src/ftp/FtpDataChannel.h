#pragma once

#include "ftp/FtpResult.h"
#include "ftp/FtpSettings.h"
#include "ftp/SocketAddress.h"
#include "ftp/TcpSocket.h"

#include <QByteArray>

class CancelSignal;
class FtpControl;
class TlsContext;

// The data connection of an FTP client, one at a time: passive (EPSV, then
// PASV) or active (EPRT, then PORT), in TLS when the control connection is.
// It always goes to, or is taken only from, the server the control
// connection talks to. Every wait is bounded and ends when the client is aborted.
class FtpDataChannel {
public:
    // What a connection learnt of the server's data commands; it lives in
    // the connection's state, so the next connection asks afresh.
    struct Fallbacks {
        bool EpsvRefused = false;
        bool EprtRefused = false;
    };

    FtpDataChannel(CancelSignal& cancel, FtpControl& control, const FtpSettings& settings);
    FtpDataChannel(const FtpDataChannel&) = delete;
    FtpDataChannel& operator=(const FtpDataChannel&) = delete;

    // Asks the server for a data connection. Passive, the connect only
    // starts: the command that uses it can go out meanwhile.
    FtpResult Open(bool passive, const SocketAddress& server, Fallbacks& learnt);
    // Passive, once the command is out: waits for the connect.
    FtpResult CompleteConnect();
    // Active, once the server has answered the command: takes its connection.
    FtpResult Accept(const SocketAddress& server);
    // The server waits for the handshake before it sends or takes a byte.
    FtpResult StartTls(TlsContext& tls);

    TcpSocket::Status Receive(char* buffer, qint64 capacity, qint64* received, const Deadline& deadline);
    TcpSocket::Status Send(QByteArrayView data, const Deadline& deadline);
    // Our end of an upload is done.
    void Finish(const Deadline& deadline) { Socket.Finish(deadline); }
    FtpResult Failure(TcpSocket::Status status, FtpError otherwise) const;
    void Close();

private:
    FtpResult OpenPassive(const SocketAddress& server, Fallbacks& learnt);
    FtpResult OpenActive(Fallbacks& learnt);
    // Ok, or why the passive connect failed.
    FtpResult Connected(TcpSocket::Status status) const;
    Deadline ConnectDeadline() const { return Deadline::AfterMilliseconds(Settings.Limits.ConnectMilliseconds); }

    TcpSocket Socket;
    TcpSocket Listener;
    FtpControl& Control;
    const FtpSettings& Settings;
    // The PASV reply of the connect under way; empty after EPSV.
    QByteArray PassiveReplyLine;
};
