/*
 * Boils each batch of caught signals down to one Qt signal, stop or reload.
 */
#include "core/SignalNotifier.h"

#include "core/ReloadRequest.h"
#include "platform/SignalPipe.h"

SignalNotifier::SignalNotifier(QObject* parent)
    : QObject(parent)
    , Pipe(new SignalPipe({SIGHUP, SIGTERM, SIGINT}, this))
{
    connect(Pipe, &SignalPipe::Caught, this, &SignalNotifier::TakeSignals);
}

void SignalNotifier::TakeSignals(const QList<CaughtSignal>& caught)
{
    bool stop = false;
    QList<pid_t> requesters;
    for (const CaughtSignal& record : caught) {
        if (record.Number != SIGHUP) {
            stop = true;
            continue;
        }
        // Only senders that gave the request value are listed, since a SIGUSR1 answer would end a
        // process not expecting it; a repeated request is answered once.
        if (record.Sender > 0 && record.Value == ReloadRequestValue && !requesters.contains(record.Sender))
            requesters.append(record.Sender);
    }
    if (stop)
        emit StopRequested();
    else
        emit ReloadRequested(requesters);
}
