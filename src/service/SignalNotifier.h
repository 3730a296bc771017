#pragma once

#include <QObject>

#include <csignal>
#include <memory>

class QSocketNotifier;

// Turns SIGHUP, SIGTERM and SIGINT into Qt signals on the thread that made
// it, through a pipe the handler writes one byte into. One at a time per
// process; the earlier handlers come back when it goes.
class SignalNotifier : public QObject {
    Q_OBJECT

public:
    explicit SignalNotifier(QObject* parent = nullptr);
    ~SignalNotifier() override;

signals:
    void ReloadRequested();
    void StopRequested();

private:
    void ReadSignals();

    std::unique_ptr<QSocketNotifier> Notifier;
    struct sigaction PreviousHangUp {};
    struct sigaction PreviousTerminate {};
    struct sigaction PreviousInterrupt {};
};
