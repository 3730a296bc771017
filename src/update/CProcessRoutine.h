#pragma once

#include "update/ClientIdentity.h"
#include "update/UpdateConfig.h"
#include "update/UpdateHandOver.h"

#include <QEvent>
#include <QThread>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>

class UpdateCancel;
class UpdateEvents;

// The update thread: handles one check request (event 8022) at a time, in
// the order posted; a check that finds a newer version downloads it and hands
// over before the next request is taken. It shows nothing itself: all news
// goes to UpdateEvents.
class CProcessRoutine : public QThread {
    Q_OBJECT

public:
    static constexpr QEvent::Type CheckMessage = QEvent::Type(8022);

    // events must outlive the thread. An empty ownPath means the running program's file.
    CProcessRoutine(UpdateEvents* events, UpdateConfig config, UpdateHandOver handOver, QString ownPath = {});
    // Cancels what is under way and joins the thread.
    ~CProcessRoutine() override;

    // Any thread. The identity is copied, so the caller need not keep it.
    void PostCheck(const ClientIdentity& identity, bool byUser);
    // Any thread: ends the check or download under way (the update dialog was closed).
    void CancelCurrent();
    // Cancels, drops the requests not yet taken and joins the thread.
    void Stop();

    // Drawn from 0 to 32767 when the thread starts; 0 before.
    quint32 SessionNumber() const;

protected:
    void run() override;

private:
    class Receiver;
    friend class Receiver;

    struct Request {
        ClientIdentity Identity;
        bool ByUser;
    };

    // The oldest request not yet taken; none when stopping.
    std::optional<Request> TakeRequest();
    void Check(const ClientIdentity& identity, bool byUser);

    UpdateEvents* Events;
    UpdateConfig Config;
    UpdateHandOver HandOver;
    QString OwnPath;
    Receiver* Requests;
    std::atomic<quint32> Session {0};
    std::atomic<bool> Stopping {false};
    std::atomic<bool> Ended {false};
    // Standard locks, so that thread checkers see the hand-over.
    std::mutex QueueLock;
    std::deque<Request> Queue;
    std::mutex CurrentLock;
    UpdateCancel* Current = nullptr;
};
