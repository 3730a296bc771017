#pragma once

#include "ftp/Deadline.h"
#include "ftp/TcpSocket.h"
#include "sftp/SftpOutcome.h"

#include <QByteArray>
#include <QList>
#include <QString>

class CancelSignal;

// A client of the SSH agent protocol on the agent's socket, its waits
// bounded and cancellable like the server's: an agent that asks its user
// to confirm, or hangs, cannot hold up a run.
class SshAgent {
public:
    struct Identity {
        QByteArray KeyBlob;
        QByteArray Comment;
    };

    SshAgent(const CancelSignal& cancel, int timeoutMilliseconds);
    ~SshAgent();
    SshAgent(const SshAgent&) = delete;
    SshAgent& operator=(const SshAgent&) = delete;

    SftpOutcome Connect(const QString& socketPath);
    SftpResult<QList<Identity>> Identities();
    // The agent's signature of data with the key: its algorithm's name and
    // the signature proper, as SSH puts them in a signature blob.
    struct Signature {
        QByteArray Algorithm;
        QByteArray Bytes;
    };
    SftpResult<Signature> Sign(const QByteArray& keyBlob, const QByteArray& data, quint32 flags);

    static constexpr quint32 RsaSha256 = 2;
    static constexpr quint32 RsaSha512 = 4;

private:
    SftpResult<QByteArray> Exchange(const QByteArray& request);
    SftpOutcome Outcome(TcpSocket::Status status) const;

    TcpSocket Socket;
    int TimeoutMilliseconds;
};
