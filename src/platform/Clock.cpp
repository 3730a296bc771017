/*
 * Supplies the system clock's whole seconds in the form NowFunction expects.
 */
#include "platform/Clock.h"

#include <QDateTime>

qint64 SystemNow()
{
    return QDateTime::currentSecsSinceEpoch();
}
