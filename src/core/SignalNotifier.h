#pragma once

#include "platform/SignalPipe.h"

#include <QList>
#include <QObject>

#include <sys/types.h>

// Turns SIGHUP, SIGTERM and SIGINT into Qt signals on the thread that made
// it; a stop that comes with a reload wins.
class SignalNotifier : public QObject {
    Q_OBJECT

public:
    explicit SignalNotifier(QObject* parent = nullptr);

signals:
    // requesters: the processes that asked through RequestReload and wait for the answer.
    void ReloadRequested(const QList<pid_t>& requesters);
    void StopRequested();

private:
    void TakeSignals(const QList<CaughtSignal>& caught);

    SignalPipe* Pipe;
};
