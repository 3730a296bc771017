#pragma once

#include "ftp/Deadline.h"
#include "ftp/SocketAddress.h"

#include <QByteArrayView>
#include <QString>

#include <memory>

class CancelSignal;
class TlsContext;
class TlsSession;

// A TCP socket whose every wait ends at a deadline or when the cancel signal
// is raised from another thread; once TLS has started, every byte sent and
// received goes through it.
class TcpSocket {
public:
    enum class Status { Ok, Closed, TimedOut, Cancelled, Refused, Failed, TlsFailed, CertificateRejected };

    explicit TcpSocket(const CancelSignal& cancel);
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    Status Connect(const SocketAddress& address, const Deadline& deadline);
    // Connect in two steps, so that something else can go out while the
    // handshake travels: Ok once the connect is under way; CompleteConnect
    // waits for its end (Ok at once for a socket already connected).
    Status BeginConnect(const SocketAddress& address);
    Status CompleteConnect(const Deadline& deadline);
    // A local stream socket at a path (the SSH agent's), with the same bounded,
    // cancellable sends and receives as a TCP connection.
    Status ConnectLocal(const QByteArray& path, const Deadline& deadline);
    // Sends every byte.
    Status Send(QByteArrayView data, const Deadline& deadline);
    // Waits for at least one byte; Closed at the peer's end of stream.
    Status Receive(char* buffer, qint64 capacity, qint64* received, const Deadline& deadline);
    // Ends our direction of the stream, so the peer sees the end of the data.
    void ShutdownWrite();
    // The TLS handshake as the client, on the open connection; control: the
    // connection whose session the data connections resume.
    Status StartTls(TlsContext& context, bool control, const Deadline& deadline);
    // Takes in the TLS records that have arrived, without waiting.
    void ReadArrivedTlsRecords();
    // Why TLS failed (TlsFailed, CertificateRejected).
    QString TlsFailureText() const { return TlsFailure; }
    void Close();
    // Closes in order: our end of the stream first, then the peer's is
    // awaited, so that bytes it sent and we never read (TLS session tickets)
    // cannot turn the close into a reset that loses what we sent last.
    void Finish(const Deadline& deadline);
    bool IsOpen() const { return Descriptor >= 0; }
    // The connected descriptor, for a protocol library that does its own
    // reads and writes on it; it stays ours, and so does closing it.
    int NativeDescriptor() const { return Descriptor; }

    // A listening socket on the given local address with a port of the system's choice.
    Status Listen(const SocketAddress& local);
    // Accepts one connection from the given host; connections from elsewhere are closed.
    Status Accept(TcpSocket* accepted, const SocketAddress& allowedHost, const Deadline& deadline);

    SocketAddress LocalAddress() const;
    SocketAddress PeerAddress() const;
    // The system's error number of the last failure.
    int LastErrno() const { return Errno; }

private:
    enum class Wait { Read, Write };
    Status WaitFor(Wait wait, const Deadline& deadline);
    Status Fail(int error);
    Status SendTls(QByteArrayView data, const Deadline& deadline);
    Status ReceiveTls(char* buffer, qint64 capacity, qint64* received, const Deadline& deadline);
    Status FailTls();

    const CancelSignal& Cancel;
    int Descriptor = -1;
    int Errno = 0;
    bool Connecting = false;
    bool Drained = false;
    std::unique_ptr<TlsSession> Tls;
    bool TlsEnded = false;
    QString TlsFailure;
};
