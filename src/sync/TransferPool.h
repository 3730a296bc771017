#pragma once

#include "ftp/CancelToken.h"
#include "jobs/SyncJob.h"
#include "platform/AccountRights.h"
#include "sync/ListingsAhead.h"
#include "sync/TransferConnection.h"
#include "sync/TransferTask.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class RunConnection;
class StatusSink;

// Moves the files a run's walk finds, and lists folders ahead of the walk.
// Further connections to the server, each on a thread of its own, take
// folders the walk will list and files from a queue as the walk adds them,
// folders first; the walk's own connection moves a file itself when there
// is no further connection or the queue is full, lists a folder no other
// connection has, and helps with the files left once the walk is done. A
// further connection the server refuses, or one that is lost, leaves the
// run with the connections it has.
class TransferPool {
public:
    using ResultHandler = std::function<void(const TransferTask&, const TransferResult&)>;

    struct Setup {
        // All of the run's connections, the walk's included; 1 moves every file on the walk's.
        int Connections = 1;
        // The walk's own connection: further connections are made like it
        // (RunConnection::Another), and it lists a later folder while the
        // walk waits for one under way on another connection.
        RunConnection* Model = nullptr;
        SyncJob Login;
        StatusSink* Sink = nullptr;
        int Slot = 0;
        CancelTokenPtr Cancel;
        // The rights each further connection's thread touches local files with; none: the process's own.
        std::optional<AccountRights> LocalRights;
        TransferShares Shares;
    };

    // handler: called for each file's result, from any of the run's threads.
    TransferPool(Setup setup, TransferConnection& walker, ResultHandler handler);
    ~TransferPool();
    TransferPool(const TransferPool&) = delete;
    TransferPool& operator=(const TransferPool&) = delete;

    // The walk's thread, once its own login is made: a further connection
    // opens at once, so that its login runs alongside the first listing
    // instead of after it.
    void OpenAhead();
    // The walk's thread. Further connections open as files wait for them.
    void Submit(TransferTask task);
    // The walk's thread: a folder the walk will list later, for a further
    // connection to list meanwhile. Further connections open as folders wait, as for files.
    void OfferListing(const QByteArray& folder);
    // The walk's thread: the folder's listing where a further connection
    // made it, waiting for one under way (and listing later folders on the
    // walk's connection meanwhile); false where none did, and the walk
    // lists the folder itself.
    bool TakeListing(const QByteArray& folder, QList<FtpFindRecord>* records);
    // The walk's thread: a folder offered that the walk will not list.
    void DropListing(const QByteArray& folder);
    // The walk's thread: moves what is left, waits for the other
    // connections' files, then closes them.
    void Finish();
    // Ends the blocked calls of every further connection, and opens no more. Any thread.
    void Abort();
    // Moves no file that has not started: the waiting ones are dropped and
    // later ones refused, while those under way go on to their end. Any thread.
    void Halt();

private:
    struct Worker;

    void StartWorker();
    void Work(Worker& worker);
    void MoveOnWalker(TransferTask task);
    // With the lock held: the next folder to list ahead of the walk, else the
    // next file once the walk left one; false once the pool closes.
    bool NextTask(std::unique_lock<std::mutex>& locker, TransferTask* task, std::optional<QByteArray>* folder);
    // With the lock held: lists an offered folder on the connection; false once it is lost.
    bool ListAhead(RunConnection& connection, std::unique_lock<std::mutex>& locker, const QByteArray& folder);
    // With the lock held: one more connection where this many waiting files and folders call for it.
    void GrowFor(std::size_t waiting);
    bool MayGrow() const;
    void Retire(Worker& worker);

    const Setup Settings;
    TransferConnection& Walker;
    const ResultHandler Handler;
    const std::size_t Capacity;

    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<TransferTask> Queue;
    ListingsAhead Listings;
    std::vector<std::unique_ptr<Worker>> Workers;
    // Further connections not yet refused or lost.
    int Live = 0;
    // Connections moving a file, or listing a folder ahead of the walk.
    int Busy = 0;
    // A further connection was refused or lost.
    bool Refused = false;
    bool Closing = false;
    bool Aborted = false;
    bool Halted = false;
};
