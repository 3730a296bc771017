#pragma once

#include "ftp/CancelBinding.h"
#include "ftp/CancelSignal.h"
#include "ftp/CancelToken.h"
#include "sftp/SftpConnectOptions.h"
#include "sftp/SftpEntry.h"
#include "sftp/SftpOutcome.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

class QIODevice;
class SshKnownHosts;
class SshSession;
typedef struct _LIBSSH2_SFTP LIBSSH2_SFTP;
typedef struct _LIBSSH2_SFTP_HANDLE LIBSSH2_SFTP_HANDLE;
struct _LIBSSH2_SFTP_ATTRIBUTES;

// A blocking SFTP client for one thread. Connect checks the server's key
// before anything about the account is sent; every call returns its own
// outcome. Every wait has a timeout, and the cancel token or Abort() ends
// whatever call is blocked, from any thread, within moments; a call that
// timed out, was cancelled or lost the connection leaves the client closed.
// Paths are the server's bytes.
class SftpClient {
public:
    struct Timeouts {
        int ConnectMilliseconds = 15'000;
        // Any wait for the server, a transfer's included: no byte for this long ends the call.
        int ReplyMilliseconds = 30'000;
    };

    SftpClient();
    ~SftpClient();
    SftpClient(const SftpClient&) = delete;
    SftpClient& operator=(const SftpClient&) = delete;

    void SetTimeouts(const Timeouts& timeouts);
    // From now on the client's waits end when this token is cancelled; an
    // earlier token, or an earlier Abort(), no longer reaches it. Client's thread.
    void SetCancelToken(CancelTokenPtr token);
    // Ends the blocked call and every later one, until the next SetCancelToken. Any thread.
    void Abort();

    // Connected once the server's key is accepted and the login is. An
    // unknown or changed key ends it with the key's fingerprint.
    SftpOutcome Connect(const SftpConnectOptions& options);
    void Close();
    bool IsConnected() const;
    // The key the server showed on the last Connect, "SHA256:…".
    QString ServerFingerprint() const { return Fingerprint; }

    // The folder's entries without "." and ".."; links carry the kind, size
    // and time of their target, or LinkBroken.
    SftpResult<QList<SftpEntry>> List(const QByteArray& folder);
    // The entry a path names, a link resolved the same way.
    SftpResult<SftpEntry> Stat(const QByteArray& path);
    // Appends the file's bytes from offset to the end, or at most length of
    // them, into sink; the value is the count of bytes written there. Pieces
    // of one file read on several sessions at once add up their speed.
    SftpResult<qint64> ReadFile(const QByteArray& path, qint64 offset, QIODevice& sink, qint64 length = -1);
    // Sends source's bytes into the file from offset: 0 makes or empties it;
    // more continues a file whose first offset bytes are there (anything
    // after them is cut first). The value is the count of bytes sent.
    SftpResult<qint64> WriteFile(const QByteArray& path, qint64 offset, QIODevice& source);

    // The same one piece at a time, on the one file open at a time: reading
    // from offset; writing from offset as WriteFile writes.
    SftpOutcome OpenForReading(const QByteArray& path, qint64 offset);
    SftpOutcome OpenForWriting(const QByteArray& path, qint64 offset);
    // The count of bytes read into buffer; 0 at the end of the file.
    SftpResult<qint64> Read(char* buffer, qint64 capacity);
    SftpOutcome Write(const char* data, qint64 size);
    // A read not at its end is broken off; a write is Ok only once the server stored the file.
    SftpOutcome CloseFile();
    SftpOutcome MakeFolder(const QByteArray& path);
    // Sets the modification time to the second, keeping the access time.
    SftpOutcome SetModificationTime(const QByteArray& path, qint64 seconds);
    // The absolute path the server resolves the path to, links and ".." followed.
    SftpResult<QByteArray> RealPath(const QByteArray& path);

private:
    SftpOutcome VerifiedHandshake(const SftpConnectOptions& options);
    SftpOutcome CheckHostKey(const SftpConnectOptions& options, const SshKnownHosts& knownHosts);
    SftpOutcome StartSubsystem();
    // Not Ok when the client cannot send this path.
    SftpOutcome Ready(const QByteArray& path) const;
    // The outcome of a failed call: an SFTP status, or the connection's end.
    SftpOutcome Failure(int code);
    // Closes a session that broke during the call, once the call's handles are gone.
    struct Settle {
        SftpClient& Client;
        ~Settle() { Client.SettleSession(); }
    };
    void SettleSession();
    SftpResult<LIBSSH2_SFTP_HANDLE*> Open(const QByteArray& path, unsigned long flags, long mode, int type);
    SftpOutcome CloseHandle(LIBSSH2_SFTP_HANDLE* handle);
    SftpOutcome Attributes(const QByteArray& path, int how, _LIBSSH2_SFTP_ATTRIBUTES* attributes);
    SftpOutcome Describe(const QByteArray& path, SftpEntry* entry);
    SftpResult<QByteArray> PathQuery(const QByteArray& path, int how);
    SftpOutcome ReadyForFile(const QByteArray& path, qint64 offset) const;
    SftpOutcome CutTo(LIBSSH2_SFTP_HANDLE* handle, qint64 offset);
    SftpResult<qint64> ReadFromServer(char* buffer, qint64 capacity);
    SftpOutcome SendPending();

    CancelSignal Cancel;
    CancelBinding Binding {Cancel};
    std::unique_ptr<SshSession> Session;
    LIBSSH2_SFTP* Sftp = nullptr;
    Timeouts Limits;
    QString Fingerprint;
    // The open file, and the bytes read ahead of the caller or gathered for the next send.
    LIBSSH2_SFTP_HANDLE* File = nullptr;
    bool Writing = false;
    QByteArray Pending;
    qint64 PendingTaken = 0;
};
