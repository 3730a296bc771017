#include "update/CProcessRoutine.h"

#include "update/CheckForUpdate.h"
#include "update/UpdateCancel.h"
#include "update/UpdateDownload.h"
#include "update/UpdateEvents.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QRandomGenerator>

#include <deque>

namespace {

constexpr quint32 SessionNumberRange = 32768;

class CheckRequest : public QEvent {
public:
    CheckRequest(const ClientIdentity& identity, bool byUser)
        : QEvent(CProcessRoutine::CheckMessage)
        , Identity(identity)
        , ByUser(byUser)
    {
    }

    ClientIdentity Identity;
    bool ByUser;
};

} // namespace

// Lives on the update thread. A request that arrives while a check waits on
// the network is queued behind it, so checks never overlap.
class CProcessRoutine::Receiver : public QObject {
public:
    explicit Receiver(CProcessRoutine& routine)
        : Routine(routine)
    {
    }

    bool event(QEvent* event) override
    {
        if (event->type() != CheckMessage)
            return QObject::event(event);
        const auto* request = static_cast<CheckRequest*>(event);
        Pending.push_back({request->Identity, request->ByUser});
        if (Busy)
            return true;
        Busy = true;
        while (!Pending.empty() && !Routine.Stopping.load()) {
            const Queued next = Pending.front();
            Pending.pop_front();
            Routine.Check(next.Identity, next.ByUser);
        }
        Pending.clear();
        Busy = false;
        return true;
    }

private:
    struct Queued {
        ClientIdentity Identity;
        bool ByUser;
    };

    CProcessRoutine& Routine;
    std::deque<Queued> Pending;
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
}

void CProcessRoutine::PostCheck(const ClientIdentity& identity, bool byUser)
{
    if (!Stopping.load())
        QCoreApplication::postEvent(Requests, new CheckRequest(identity, byUser));
}

void CProcessRoutine::CancelCurrent()
{
    const QMutexLocker locker(&CurrentLock);
    if (Current)
        Current->Cancel();
}

void CProcessRoutine::Stop()
{
    Stopping.store(true);
    CancelCurrent();
    quit();
    wait();
    QCoreApplication::removePostedEvents(Requests, CheckMessage);
}

quint32 CProcessRoutine::SessionNumber() const
{
    return Session.load();
}

void CProcessRoutine::Check(const ClientIdentity& identity, bool byUser)
{
    UpdateCancel cancel;
    {
        const QMutexLocker locker(&CurrentLock);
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
    const QMutexLocker locker(&CurrentLock);
    Current = nullptr;
}
