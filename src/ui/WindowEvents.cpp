/*
 * Gives each event class a type number from Qt at first use; the static keeps it the same for
 * every later event.
 */
#include "ui/WindowEvents.h"

QEvent::Type TransferProgressEvent::EventType()
{
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

QEvent::Type TransferRateEvent::EventType()
{
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

QEvent::Type RunFinishedEvent::EventType()
{
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}
