#pragma once

#include "ftp/CancelToken.h"
#include "sync/ServerPath.h"
#include "core/ListingServer.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class RemoteListing;
class QObject;

// The remote browser's connection on a thread of its own. The window posts
// it requests; each runs under its own cancel token, in the order asked,
// and its answer comes back as a BrowserReplyEvent posted to the receiver.
class BrowserSession {
public:
    explicit BrowserSession(QObject* receiver);
    // Aborts what is under way and joins the thread.
    ~BrowserSession();
    BrowserSession(const BrowserSession&) = delete;
    BrowserSession& operator=(const BrowserSession&) = delete;

    // Cancels every earlier request and connects anew; the session number
    // that the answers of this connection carry.
    quint64 Connect(const ListingServer& server);
    // Lists a folder on the connection of that session.
    void List(quint64 session, quint64 rowId, const ServerPath& path);
    // Cancels what is under way and what waits.
    void CancelAll();

private:
    struct Request {
        bool IsConnect = false;
        quint64 Session = 0;
        quint64 RowId = 0;
        ListingServer Server;
        ServerPath Path;
        CancelTokenPtr Cancel;
    };

    void Run();
    void Carry(RemoteListing& listing, const Request& request);
    void CancelAllLocked();

    QObject* const Receiver;
    std::mutex Lock;
    std::condition_variable Wake;
    std::deque<Request> Waiting;
    CancelTokenPtr Running;
    quint64 LastSession = 0;
    bool Stopping = false;
    std::thread Thread;
};
