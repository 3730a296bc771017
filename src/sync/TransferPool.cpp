#include "sync/TransferPool.h"

#include "platform/ThreadFileRights.h"
#include "sync/RunConnection.h"
#include "sync/TransferConnection.h"

#include <algorithm>
#include <thread>

namespace {

// Files waiting per connection before the walk moves one itself: enough to
// keep every connection busy, few enough that a huge tree's queue stays small.
constexpr std::size_t QueuedPerConnection = 16;
// Folders listed ahead of the walk per connection, under way or waiting to be taken.
constexpr std::size_t ListedAheadPerConnection = 4;

} // namespace

struct TransferPool::Worker {
    enum class State { Connecting, Ready, Gone };

    std::unique_ptr<RunConnection> Client;
    std::unique_ptr<TransferConnection> Mover;
    std::thread Thread;
    State Now = State::Connecting;
};

TransferPool::TransferPool(Setup setup, TransferConnection& walker, ResultHandler handler)
    : Settings(std::move(setup))
    , Walker(walker)
    , Handler(std::move(handler))
    , Capacity(std::size_t(std::max(1, Settings.Connections)) * QueuedPerConnection)
    , Listings(std::size_t(std::max(1, Settings.Connections)) * ListedAheadPerConnection)
{
}

TransferPool::~TransferPool()
{
    Finish();
}

void TransferPool::OpenAhead()
{
    const std::lock_guard<std::mutex> locker(Lock);
    if (Workers.empty() && MayGrow())
        StartWorker();
}

void TransferPool::Submit(TransferTask task)
{
    std::unique_lock<std::mutex> locker(Lock);
    if (Halted)
        return;
    Queue.push_back(std::move(task));
    const bool mayGrow = MayGrow();
    GrowFor(Queue.size() + Listings.Waiting());
    if (Live > 0)
        Changed.notify_one();
    // With no further connection to come everything moves here, and so does
    // whatever a lost one left behind.
    const std::size_t keep = Live > 0 || mayGrow ? Capacity : 0;
    while (Queue.size() > keep) {
        TransferTask next = std::move(Queue.front());
        Queue.pop_front();
        locker.unlock();
        MoveOnWalker(std::move(next));
        locker.lock();
    }
}

void TransferPool::OfferListing(const QByteArray& folder)
{
    const std::lock_guard<std::mutex> locker(Lock);
    // With no further connection to come the walk lists every folder itself.
    if (Halted || (Live == 0 && !MayGrow()))
        return;
    Listings.Offer(folder);
    GrowFor(Queue.size() + Listings.Waiting());
    Changed.notify_one();
}

bool TransferPool::TakeListing(const QByteArray& folder, QList<FtpFindRecord>* records)
{
    std::unique_lock<std::mutex> locker(Lock);
    bool listed = false;
    ListingsAhead::Held held = ListingsAhead::Held::Nothing;
    while ((held = Listings.Take(folder, &listed, records)) == ListingsAhead::Held::UnderWay) {
        // Rather than wait, the walk's connection lists a folder no other has started.
        if (const std::optional<QByteArray> later = Listings.Start()) {
            ListAhead(*Settings.Model, locker, *later);
            continue;
        }
        Changed.wait(locker);
    }
    // The window has room for another folder.
    if (held == ListingsAhead::Held::Done)
        Changed.notify_all();
    return held == ListingsAhead::Held::Done && listed;
}

void TransferPool::DropListing(const QByteArray& folder)
{
    const std::lock_guard<std::mutex> locker(Lock);
    Listings.Drop(folder);
    Changed.notify_all();
}

void TransferPool::Finish()
{
    std::unique_lock<std::mutex> locker(Lock);
    if (Closing)
        return;
    // The walk is done: what it offered and has not taken is of no use.
    Listings.Clear();
    for (;;) {
        if (Halted)
            Queue.clear();
        if (!Queue.empty()) {
            TransferTask next = std::move(Queue.front());
            Queue.pop_front();
            locker.unlock();
            MoveOnWalker(std::move(next));
            locker.lock();
            continue;
        }
        if (Busy == 0)
            break;
        Changed.wait(locker);
    }
    Closing = true;
    // A login still under way is of no use any more.
    for (const std::unique_ptr<Worker>& worker : Workers) {
        if (worker->Now == Worker::State::Connecting)
            worker->Client->Abort();
    }
    Changed.notify_all();
    locker.unlock();
    for (const std::unique_ptr<Worker>& worker : Workers) {
        if (worker->Thread.joinable())
            worker->Thread.join();
    }
}

void TransferPool::Abort()
{
    const std::lock_guard<std::mutex> locker(Lock);
    Aborted = true;
    for (const std::unique_ptr<Worker>& worker : Workers)
        worker->Client->Abort();
}

void TransferPool::Halt()
{
    const std::lock_guard<std::mutex> locker(Lock);
    Halted = true;
    Queue.clear();
    Listings.Clear();
    Changed.notify_all();
}

void TransferPool::StartWorker()
{
    auto worker = std::make_unique<Worker>();
    worker->Client = Settings.Model->Another();
    worker->Client->SetCancelToken(Settings.Cancel);
    worker->Mover = std::make_unique<TransferConnection>(*worker->Client, Settings.Login, Settings.Sink, Settings.Slot, Settings.Cancel, Settings.Shares);
    Worker* const started = worker.get();
    Workers.push_back(std::move(worker));
    ++Live;
    started->Thread = std::thread([this, started] { Work(*started); });
}

void TransferPool::Work(Worker& worker)
{
    const ThreadFileRights rights(Settings.LocalRights);
    // A server that takes no further login (421, a limit per address) is no failure of the run.
    const bool connected = rights.Taken() && worker.Mover->Reconnect();
    std::unique_lock<std::mutex> locker(Lock);
    if (!connected) {
        Retire(worker);
        return;
    }
    worker.Now = Worker::State::Ready;
    TransferTask task;
    std::optional<QByteArray> folder;
    while (NextTask(locker, &task, &folder)) {
        if (folder) {
            if (!ListAhead(*worker.Client, locker, *folder)) {
                Retire(worker);
                break;
            }
            continue;
        }
        ++Busy;
        locker.unlock();
        const TransferResult result = worker.Mover->Move(task);
        const bool lost = result.Kind == TransferResultKind::ConnectionLost;
        if (!lost)
            Handler(task, result);
        locker.lock();
        --Busy;
        if (lost) {
            // The file gets its attempts again on a connection that still works.
            if (!Halted)
                Queue.push_front(std::move(task));
            Retire(worker);
            break;
        }
        Changed.notify_all();
    }
    locker.unlock();
    worker.Client->Close();
}

bool TransferPool::NextTask(std::unique_lock<std::mutex>& locker, TransferTask* task, std::optional<QByteArray>* folder)
{
    // The walk waits for its folders, and more files follow from them.
    Changed.wait(locker, [&] { return (*folder = Listings.Start()) || !Queue.empty() || Closing; });
    if (*folder)
        return true;
    if (Queue.empty())
        return false;
    *task = std::move(Queue.front());
    Queue.pop_front();
    return true;
}

bool TransferPool::ListAhead(RunConnection& connection, std::unique_lock<std::mutex>& locker, const QByteArray& folder)
{
    ++Busy;
    locker.unlock();
    QList<FtpFindRecord> records;
    const bool listed = bool(connection.List(folder, &records));
    const bool lost = !listed && !connection.IsConnected();
    locker.lock();
    --Busy;
    Listings.Finish(folder, listed, std::move(records));
    // The walk may wait for this folder.
    Changed.notify_all();
    return !lost;
}

bool TransferPool::MayGrow() const
{
    return !Aborted && !Refused && Settings.Model != nullptr && int(Workers.size()) < Settings.Connections - 1;
}

void TransferPool::GrowFor(std::size_t waiting)
{
    // One more connection each time more work waits than connections could
    // take: a single file or folder never costs a further login.
    if (MayGrow() && waiting > Workers.size() + 1)
        StartWorker();
}

void TransferPool::Retire(Worker& worker)
{
    worker.Now = Worker::State::Gone;
    // A server that refused or lost one connection gets no new ones in this run.
    Refused = true;
    --Live;
    Changed.notify_all();
}

void TransferPool::MoveOnWalker(TransferTask task)
{
    Handler(task, Walker.Move(task));
}
