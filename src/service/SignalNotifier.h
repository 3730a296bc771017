#pragma once

#include <QList>
#include <QObject>

#include <csignal>
#include <memory>

class QSocketNotifier;

// Turns SIGHUP, SIGTERM and SIGINT into Qt signals on the thread that made
// it, through a pipe the handler writes one record into. One at a time per
// process; the earlier handlers come back when it goes.
class SignalNotifier : public QObject {
    Q_OBJECT

public:
    explicit SignalNotifier(QObject* parent = nullptr);
    ~SignalNotifier() override;

signals:
    // requesters: the processes that asked through RequestReload and wait for the answer.
    void ReloadRequested(const QList<pid_t>& requesters);
    void StopRequested();

private:
    void ReadSignals();

    std::unique_ptr<QSocketNotifier> Notifier;
    struct sigaction PreviousHangUp {};
    struct sigaction PreviousTerminate {};
    struct sigaction PreviousInterrupt {};
};
