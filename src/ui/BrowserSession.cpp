/*
 * Runs remote connects and listings one at a time on a worker thread, so that Connect and List
 * return without waiting for the server. Both queue a request with its own cancel token and wake
 * Run, which takes requests from the front and hands them to Carry, and Carry posts the answer to
 * the receiver. Lock guards the queue, the running token, the session counter and the stop flag,
 * while the network work happens outside it. The receiver must outlive this object, since the
 * worker posts to it.
 */
#include "ui/BrowserSession.h"

#include "core/RemoteListing.h"
#include "ui/BrowserReplyEvent.h"

#include <QCoreApplication>

BrowserSession::BrowserSession(QObject* receiver)
    : Receiver(receiver)
    , Thread([this] { Run(); })
{
}

BrowserSession::~BrowserSession()
{
    {
        // The stop flag is set under the lock, so the worker cannot test it and then sleep through
        // the wake-up. Cancelling matters as well: join() waits until the running request has
        // returned.
        std::lock_guard locker(Lock);
        CancelAllLocked();
        Stopping = true;
    }
    Wake.notify_all();
    Thread.join();
}

quint64 BrowserSession::Connect(const ListingServer& server)
{
    Request request;
    request.IsConnect = true;
    request.Server = server;
    request.Cancel = CancelToken::Create();
    {
        std::lock_guard locker(Lock);
        CancelAllLocked();
        request.Session = ++LastSession;
        Waiting.push_back(request);
    }
    Wake.notify_all();
    return request.Session;
}

void BrowserSession::List(quint64 session, quint64 rowId, const ServerPath& path)
{
    Request request;
    request.Session = session;
    request.RowId = rowId;
    request.Path = path;
    request.Cancel = CancelToken::Create();
    {
        std::lock_guard locker(Lock);
        Waiting.push_back(request);
    }
    Wake.notify_all();
}

void BrowserSession::CancelAll()
{
    std::lock_guard locker(Lock);
    CancelAllLocked();
}

void BrowserSession::CancelAllLocked()
{
    for (const Request& request : Waiting)
        request.Cancel->Cancel();
    Waiting.clear();
    if (Running)
        Running->Cancel();
}

void BrowserSession::Run()
{
    RemoteListing listing;
    for (;;) {
        Request request;
        {
            std::unique_lock locker(Lock);
            Wake.wait(locker, [this] { return Stopping || !Waiting.empty(); });
            if (Stopping)
                return;
            request = Waiting.front();
            Waiting.pop_front();
            // Leaving the queue and becoming the running request happen under one lock, so
            // CancelAllLocked finds the request in one place or the other.
            Running = request.Cancel;
        }
        Carry(listing, request);
        std::lock_guard locker(Lock);
        Running.reset();
    }
}

void BrowserSession::Carry(RemoteListing& listing, const Request& request)
{
    QList<FtpFindRecord> entries;
    ListingResult result;
    if (request.IsConnect) {
        result = listing.Connect(request.Server, request.Cancel);
    } else {
        result = listing.List(request.Path, request.Cancel, &entries);
    }
    // An answer to a cancelled request would only be thrown away.
    if (result.Outcome == ListingResult::Kind::Cancelled)
        return;
    const auto kind = request.IsConnect ? BrowserReplyEvent::Kind::Connected : BrowserReplyEvent::Kind::Listed;
    QCoreApplication::postEvent(Receiver,
        new BrowserReplyEvent(kind, request.Session, request.RowId, result.Succeeded(), std::move(entries),
            result.ErrorText, result.HostKey, result.Fingerprint));
}
