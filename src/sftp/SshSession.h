#pragma once

#include "ftp/Deadline.h"
#include "ftp/TcpSocket.h"
#include "sftp/SftpOutcome.h"

#include <libssh2.h>

#include <QString>

class CancelSignal;

// One SSH connection in libssh2's non-blocking mode on our own socket: each
// library call that would block is repeated after a poll of the socket and
// the cancel signal, so no wait outlasts its deadline or a cancel.
class SshSession {
public:
    struct Step {
        SftpOutcome Outcome; // not Ok when the wait ended (cancel, deadline, socket)
        int Code = 0; // the library's return code otherwise
    };

    explicit SshSession(const CancelSignal& cancel);
    ~SshSession();
    SshSession(const SshSession&) = delete;
    SshSession& operator=(const SshSession&) = delete;

    // Resolves, connects and readies the library's session.
    SftpOutcome Open(const QString& host, quint16 port, int connectMilliseconds, int replyMilliseconds);
    // The key exchange, offering the host key algorithms in this order
    // (comma-separated); the key is not checked yet.
    SftpOutcome Handshake(const QByteArray& hostKeyMethods);
    // Says goodbye while the connection is sound, then drops it.
    void Close();
    // Shuts the socket, so that the library's remaining calls fail at once
    // instead of waiting on a server that no longer answers.
    void Sever();

    // Calls call() until it no longer answers EAGAIN, each wait on the
    // socket bounded by the reply timeout (connectMilliseconds while opening).
    template <typename Call>
    Step Run(Call&& call)
    {
        return Run(std::forward<Call>(call), Deadline::AfterMilliseconds(ReplyMilliseconds));
    }
    template <typename Call>
    Step Run(Call&& call, const Deadline& deadline)
    {
        for (;;) {
            if (const SftpOutcome cancelled = CheckCancel(); !cancelled.IsOk())
                return {cancelled, LIBSSH2_ERROR_EAGAIN};
            const int code = call();
            if (code != LIBSSH2_ERROR_EAGAIN)
                return {SftpOutcome::Success(), code};
            if (const SftpOutcome waited = WaitForSocket(deadline); !waited.IsOk())
                return {waited, code};
        }
    }

    // The outcome of a failed library call that is not an SFTP status:
    // the connection is no longer trusted.
    SftpOutcome LibraryFailure(SftpOutcomeKind kind = SftpOutcomeKind::Network);
    QString LastLibraryError() const;

    LIBSSH2_SESSION* Handle() const { return Session; }
    const CancelSignal& Cancellation() const { return Cancel; }
    int ReplyTimeout() const { return ReplyMilliseconds; }
    bool IsOpen() const { return Session != nullptr && !Broken; }
    // A wait ended or the connection failed; only Close is left.
    bool IsBroken() const { return Broken; }

private:
    SftpOutcome CheckCancel();
    SftpOutcome WaitForSocket(const Deadline& deadline);
    SftpOutcome Break(SftpOutcomeKind kind, const QString& detail = {});
    void Drop();

    const CancelSignal& Cancel;
    TcpSocket Socket;
    LIBSSH2_SESSION* Session = nullptr;
    int ConnectMilliseconds = 15'000;
    int ReplyMilliseconds = 30'000;
    bool Broken = false;
};
