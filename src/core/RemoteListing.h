#pragma once

#include "ftp/FtpFindRecord.h"
#include "core/ListingResult.h"
#include "core/ListingServer.h"
#include "ftp/CancelToken.h"
#include "sync/ServerPath.h"

#include <QList>

#include <memory>

class FtpSyncEngine;
class SftpRunConnection;

// A connection for looking at a server's folders, FTP or SFTP, as the remote browser and
// `ls` do, with the program's settings (code page, timeouts, RequireTLS) as
// they are at each connect.
// Used by one thread; each request runs under the cancel token it is given.
class RemoteListing {
public:
    RemoteListing();
    ~RemoteListing();
    RemoteListing(const RemoteListing&) = delete;
    RemoteListing& operator=(const RemoteListing&) = delete;

    ListingResult Connect(const ListingServer& server, CancelTokenPtr cancel);
    // The folder's entries without "." and "..", each file with its size
    // (asked of the server where the listing gave none). An empty folder is Done with no entries.
    ListingResult List(const ServerPath& folder, CancelTokenPtr cancel, QList<FtpFindRecord>* entries);
    // The server's bytes of a path typed or kept in a job, escaped names and all.
    ListingResult Resolve(const QString& text, CancelTokenPtr cancel, ServerPath* path);

private:
    static ListingResult Finish(const QString& failure, bool succeeded, const CancelTokenPtr& cancel);

    ListingResult ConnectSftp(const ListingServer& server, const CancelTokenPtr& cancel);

    std::unique_ptr<FtpSyncEngine> Engine;
    // The connection while the server is an SFTP one.
    std::unique_ptr<SftpRunConnection> Sftp;
};
