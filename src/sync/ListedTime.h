#pragma once

#include "platform/CalendarTime.h"

#include <QDateTime>

// The year of a listed time that gave a time of day instead of one: the
// listing parser's rule against localNow. A year the listing gave is kept.
CalendarTime PlaceListedTime(const CalendarTime& time, bool yearListed, const QDateTime& localNow);

// Whether a listed remote time lies before a local one, as far as the
// listing's precision tells: a date of before lastYear without a time of
// day by date alone, a time without seconds to the minute.
bool IsListedTimeEarlier(const CalendarTime& remoteTime, CalendarTime localTime, int lastYear);
