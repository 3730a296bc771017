/*
 * Registers the reply event's type once, at the first call.
 */
#include "ui/BrowserReplyEvent.h"

QEvent::Type BrowserReplyEvent::EventType()
{
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}
