/*
 * Converts between Qt's date and time and plain calendar fields; the weekday is filled in for
 * readers but not used on the way back.
 */
#include "platform/CalendarTime.h"

CalendarTime CalendarTime::FromDateTime(const QDateTime& time)
{
    const QDate date = time.date();
    const QTime clock = time.time();
    CalendarTime result;
    result.Year = date.year();
    result.Month = date.month();
    // Qt counts Monday as 1 to Sunday as 7; the remainder turns 7 into 0 and leaves the others.
    result.DayOfWeek = date.dayOfWeek() % 7;
    result.Day = date.day();
    result.Hour = clock.hour();
    result.Minute = clock.minute();
    result.Second = clock.second();
    result.Millisecond = clock.msec();
    return result;
}

CalendarTime CalendarTime::FromLocalSeconds(qint64 secondsSinceEpoch)
{
    return FromDateTime(QDateTime::fromSecsSinceEpoch(secondsSinceEpoch, Qt::LocalTime));
}

QDateTime CalendarTime::ToLocalDateTime() const
{
    return QDateTime(QDate(Year, Month, Day), QTime(Hour, Minute, Second, Millisecond), Qt::LocalTime);
}

bool CalendarTime::IsValid() const
{
    return QDate::isValid(Year, Month, Day) && QTime::isValid(Hour, Minute, Second, Millisecond);
}
