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
{
}

TransferPool::~TransferPool()
{
    Finish();
}

void TransferPool::Submit(TransferTask task)
{
    std::unique_lock<std::mutex> locker(Lock);
    if (Halted)
        return;
    Queue.push_back(std::move(task));
    // One more connection each time more files wait than connections could
    // take: a single file never costs a further login.
    const bool mayGrow = !Aborted && !Refused && Settings.Model != nullptr
        && int(Workers.size()) < Settings.Connections - 1;
    if (mayGrow && Queue.size() > Workers.size() + 1)
        StartWorker();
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

void TransferPool::Finish()
{
    std::unique_lock<std::mutex> locker(Lock);
    if (Closing)
        return;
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
    while (NextTask(locker, &task)) {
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

bool TransferPool::NextTask(std::unique_lock<std::mutex>& locker, TransferTask* task)
{
    Changed.wait(locker, [this] { return !Queue.empty() || Closing; });
    if (Queue.empty())
        return false;
    *task = std::move(Queue.front());
    Queue.pop_front();
    return true;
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
