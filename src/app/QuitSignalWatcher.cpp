/*
 * Relays each SIGTERM, SIGINT or SIGHUP that its child SignalPipe reports as one QuitRequested
 * carrying the signal's number.
 */
#include "app/QuitSignalWatcher.h"

#include "platform/SignalPipe.h"

QuitSignalWatcher::QuitSignalWatcher(QObject* parent)
    : QObject(parent)
    , Pipe(new SignalPipe({SIGTERM, SIGINT, SIGHUP}, this))
{
    connect(Pipe, &SignalPipe::Caught, this, [this](const QList<CaughtSignal>& caught) {
        for (const CaughtSignal& record : caught)
            emit QuitRequested(record.Number);
    });
}

