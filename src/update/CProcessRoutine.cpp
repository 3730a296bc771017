#include "update/CProcessRoutine.h"

#include "update/CheckForUpdate.h"
#include "update/UpdateCancel.h"
#include "update/UpdateDownload.h"
#include "update/UpdateEvents.h"

#include <QCoreApplication>
#include <QRandomGenerator>

#include <openssl/crypto.h>

namespace {

constexpr quint32 SessionNumberRange = 32768;

} // namespace

// Lives on the update thread; each event 8022 takes the requests queued so
// far. The requests travel in the routine's own queue, under its own lock, not
// inside the event. A request that arrives while a check waits on the network
// stays queued behind it, so checks never overlap.
class CProcessRoutine::Receiver : public QObject {
public:
    explicit Receiver(CProcessRoutine& routine)
        : Routine(routine)
    {
    }

protected:
    void customEvent(QEvent*) override
    {
        if (Busy)
            return;
        Busy = true;
        while (std::optional<Request> next = Routine.TakeRequest())
            Routine.Check(next->Identity, next->ByUser);
        Busy = false;
    }

private:
    CProcessRoutine& Routine;
    bool Busy = false;
};

CProcessRoutine::CProcessRoutine(UpdateEvents* events, UpdateConfig config, UpdateHandOver handOver, QString ownPath)
    : Events(events)
    , Config(std::move(config))
    , HandOver(handOver)
    , OwnPath(std::move(ownPath))
    , Requests(new Receiver(*this))
{
    // Requests posted before the thread runs wait in its queue.
    Requests->moveToThread(this);
}

CProcessRoutine::~CProcessRoutine()
{
    Stop();
    delete Requests;
}

void CProcessRoutine::run()
{
    Session.store(QRandomGenerator::global()->bounded(SessionNumberRange));
    if (!Stopping.load())
        exec();
    // Requests still queued when the thread ends are dropped with it.
    QCoreApplication::removePostedEvents(Requests, CheckMessage);
    // OpenSSL frees a thread's state only once the system thread is gone, after
    // wait() has returned; freed here, a program that ends right after the join leaks nothing.
    OPENSSL_thread_stop();
    Ended.store(true, std::memory_order_release);
}

void CProcessRoutine::PostCheck(const ClientIdentity& identity, bool byUser)
{
    if (Stopping.load())
        return;
    {
        const std::lock_guard locker(QueueLock);
        Queue.push_back({identity, byUser});
    }
    QCoreApplication::postEvent(Requests, new QEvent(CheckMessage));
}

std::optional<CProcessRoutine::Request> CProcessRoutine::TakeRequest()
{
    const std::lock_guard locker(QueueLock);
    if (Queue.empty() || Stopping.load())
        return std::nullopt;
    Request next = Queue.front();
    Queue.pop_front();
    return next;
}

void CProcessRoutine::CancelCurrent()
{
    const std::lock_guard locker(CurrentLock);
    if (Current)
        Current->Cancel();
}

void CProcessRoutine::Stop()
{
    Stopping.store(true);
    CancelCurrent();
    quit();
    wait();
    // Pairs with the store at the end of run(): what the thread wrote is seen
    // here, in a way thread checkers understand (the join is inside Qt).
    if (Ended.load(std::memory_order_acquire))
        QCoreApplication::removePostedEvents(Requests, CheckMessage);
    const std::lock_guard locker(QueueLock);
    Queue.clear();
}

quint32 CProcessRoutine::SessionNumber() const
{
    return Session.load();
}

void CProcessRoutine::Check(const ClientIdentity& identity, bool byUser)
{
    UpdateCancel cancel;
    {
        const std::lock_guard locker(CurrentLock);
        Current = &cancel;
    }
    // A Stop that came before the token was in place still ends this check.
    if (Stopping.load())
        cancel.Cancel();
    const UpdateCheckResult result = CheckForUpdate(identity, byUser, Session.load(), Config, &cancel);
    Events->CheckAnswered(result);
    if (result.Result == UpdateCheckResult::Kind::NewerVersion) {
        UpdateDownload download(Config, HandOver, OwnPath);
        const auto progress = [this](qint64 received, qint64 total) { Events->DownloadProgress(received, total); };
        Events->DownloadFinished(download.Run(result.DownloadAddress, result.OwnVersion, progress, &cancel));
    }
    const std::lock_guard locker(CurrentLock);
    Current = nullptr;
}
