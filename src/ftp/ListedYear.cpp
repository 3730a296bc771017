/*
 * Tries years from next year downwards and returns the first that fits, comparing wall-clock
 * seconds without a time zone.
 */
#include "ftp/ListedYear.h"

#include <QDate>

std::optional<int> RecentListedYear(int month, int day, int hour, int minute, const QDateTime& now)
{
    if (!now.isValid())
        return std::nullopt;
    constexpr qint64 SecondsPerDay = 86'400;
    const QDate today = now.date();
    const qint64 nowSeconds = today.toJulianDay() * SecondsPerDay + now.time().msecsSinceStartOfDay() / 1000;
    const qint64 clockSeconds = hour * 3600 + minute * 60;
    // 29 February may need eight years back, as 2100 is no leap year.
    for (int year = today.year() + 1; year > today.year() - 9; --year) {
        // At 23:30 on 31 December 2024, a listed 1 January 00:10 is 40 minutes ahead and gives
        // 2025.
        if (QDate::isValid(year, month, day)
            && QDate(year, month, day).toJulianDay() * SecondsPerDay + clockSeconds <= nowSeconds + SecondsPerDay)
            return year;
    }
    return std::nullopt;
}
