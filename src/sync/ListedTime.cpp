/*
 * Settles the year of listed times and compares them with local ones no more finely than the
 * listing shows.
 */
#include "sync/ListedTime.h"

#include "ftp/ListedYear.h"

#include <tuple>

CalendarTime PlaceListedTime(const CalendarTime& time, bool yearListed, const QDateTime& localNow)
{
    CalendarTime result = time;
    // 00:00 counts as a date without a time of day, so its year stays.
    if (yearListed || (time.Hour == 0 && time.Minute == 0))
        return result;
    result.Year = RecentListedYear(time.Month, time.Day, time.Hour, time.Minute, localNow).value_or(time.Year);
    // Qt counts Monday as 1 to Sunday as 7; the remainder makes Sunday 0.
    if (QDate::isValid(result.Year, result.Month, result.Day))
        result.DayOfWeek = QDate(result.Year, result.Month, result.Day).dayOfWeek() % 7;
    return result;
}

bool IsListedTimeEarlier(const CalendarTime& remoteTime, CalendarTime localTime, int lastYear)
{
    // With lastYear 2023, a remote 2023-05-01 00:00 and a local 2023-05-01 14:30 compare equal, so
    // the remote one is not earlier.
    if (remoteTime.Year <= lastYear && remoteTime.Hour == 0 && remoteTime.Minute == 0 && remoteTime.Second == 0) {
        localTime.Hour = 0;
        localTime.Minute = 0;
        localTime.Second = 0;
    }
    // Listings give minutes: a file sent within the minute of its change
    // would otherwise look older on the server at every run.
    if (remoteTime.Second == 0)
        localTime.Second = 0;
    const auto fields = [](const CalendarTime& t) { return std::tie(t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second); };
    return fields(remoteTime) < fields(localTime);
}
