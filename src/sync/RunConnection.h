#pragma once

#include "ftp/CancelToken.h"
#include "ftp/FtpFindRecord.h"
#include "sync/RemoteResult.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>

struct SyncJob;

// What a run asks of one connection to its server: the walk lists folders
// and learns where they really are, and each file moves over one connection,
// one at a time. Paths are the server's bytes. Calls block on the
// connection's thread; the cancel token and Abort() end them from any other.
class RunConnection {
public:
    virtual ~RunConnection() = default;

    // A connection of the same kind with the same settings, not yet made: a
    // run's further connection to the same server.
    virtual std::unique_ptr<RunConnection> Another() const = 0;
    // From now on the connection's waits end when this token is cancelled. Connection's thread.
    virtual void SetCancelToken(CancelTokenPtr token) = 0;
    // Ends the blocked call and every later one, until the next token. Any thread.
    virtual void Abort() = 0;

    // Logs in with the job's server, account and protection (a connection
    // made before is closed first); made only once the server accepted the login.
    virtual RemoteResult Connect(const SyncJob& login) = 0;
    virtual bool IsConnected() const = 0;
    virtual void Close() = 0;

    // A path the user typed, as the server spells it; refused for what its code page cannot hold.
    virtual RemoteResult Encode(const QString& text, QByteArray* bytes) = 0;
    // The entries of a folder ("." and ".." may be among them); a link
    // carries the kind of what it leads to.
    virtual RemoteResult List(const QByteArray& folder, QList<FtpFindRecord>* records) = 0;
    // The size of a listed file whose listing gave none; 0 when the server does not tell.
    virtual qint64 SizeOf(const QByteArray& path) = 0;
    // What the folder is, whatever path led to it: two paths to one folder
    // give the same identity, two folders never do. "path:" and the absolute
    // path where the server knows a folder by where it is (the walk then
    // takes a plain folder listed in it as that path and its name, asking
    // nothing); "unique:" and the server's unique fact where it has one
    // (which a listing record's Unique then gives as well).
    virtual RemoteResult FolderIdentity(const QByteArray& path, QByteArray* identity) = 0;
    // The absolute path the server gives the folder, links followed: where a
    // relative link found in it starts from.
    virtual RemoteResult ResolveFolder(const QByteArray& path, QByteArray* resolved) = 0;
    virtual RemoteResult MakeFolder(const QByteArray& path) = 0;

    // Whether the server tells a file's modification time to the second on
    // request, and whether it sets one.
    virtual bool TellsExactTimes() const = 0;
    virtual bool SetsTimes() const = 0;
    // The modification time in UTC; invalid, and Refused, where the server
    // gives none. fetchFollows: the file is read right after, which the
    // connection may prepare for with the same round trip.
    virtual RemoteResult ExactTime(const QByteArray& path, bool fetchFollows, QDateTime* utc) = 0;
    // May go out with the next command, unanswered: only a time that could
    // not be sent fails.
    virtual RemoteResult SetTime(const QByteArray& path, const QDateTime& utc) = 0;

    // One file at a time is open. Reading starts at offset where the server
    // can start there, else at 0: *from says which.
    virtual RemoteResult OpenForReading(const QByteArray& path, qint64 offset, qint64* from) = 0;
    // The file is made, or emptied, and written from its start.
    virtual RemoteResult OpenForWriting(const QByteArray& path) = 0;
    // *count: bytes read, 0 at the end of the file (once the server confirmed it).
    virtual RemoteResult Read(char* buffer, qint64 capacity, qint64* count) = 0;
    virtual RemoteResult Write(const char* data, qint64 size) = 0;
    // Ends the open file: a read not at its end is broken off, leaving the
    // connection usable; a write is Done only once the server stored the file.
    virtual RemoteResult CloseFile() = 0;
};
