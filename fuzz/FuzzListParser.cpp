/*
 * Feeds arbitrary bytes to the listing parser through the shared listing check, which parses each
 * reply whole and again in pieces. This side supplies how to build a parser, what a sound entry
 * looks like and when two entries are equal.
 */
#include "FuzzListingReply.h"

#include "ftp/FtpListParser.h"

#include <QDate>

namespace {

// A fixed moment instead of the real clock, so an input that infers a year gives the same result
// on any day.
const QDateTime& Now()
{
    static const QDateTime now(QDate(2024, 3, 10), QTime(12, 0));
    return now;
}

bool SameRecord(const FtpFindRecord& a, const FtpFindRecord& b)
{
    return a.Name == b.Name && a.IsDirectory == b.IsDirectory && a.IsLink == b.IsLink && a.LinkTarget == b.LinkTarget
        && a.Size == b.Size && a.HasListedYear == b.HasListedYear && a.LastWrite.Year == b.LastWrite.Year
        && a.LastWrite.Month == b.LastWrite.Month && a.LastWrite.Day == b.LastWrite.Day && a.LastWrite.Hour == b.LastWrite.Hour
        && a.LastWrite.Minute == b.LastWrite.Minute && a.LastWrite.DayOfWeek == b.LastWrite.DayOfWeek;
}

void CheckSound(const FtpFindRecord& record)
{
    FuzzCheck(!record.Name.isEmpty(), "every entry has a name");
    for (const QChar c : record.Name)
        FuzzCheck(c != u'\r' && c != u'\n' && c != QChar(0), "no name holds CR, LF or NUL");
    FuzzCheck(record.Size >= -1, "a size is -1 or a byte count");
    const CalendarTime& time = record.LastWrite;
    FuzzCheck(QDate::isValid(time.Year, time.Month, time.Day), "the date is a real one");
    // QDate counts Monday as 1 to Sunday as 7; the remainder turns Sunday into 0 and leaves the
    // other days alone.
    FuzzCheck(QDate(time.Year, time.Month, time.Day).dayOfWeek() % 7 == time.DayOfWeek, "the day of the week fits the date");
    FuzzCheck(time.Hour >= 0 && time.Hour <= 23 && time.Minute >= 0 && time.Minute <= 59, "the time of day is a real one");
    if (!record.HasListedYear)
        FuzzCheck(QDate(time.Year, time.Month, time.Day) <= Now().date().addDays(1), "an inferred year is at most a day ahead");
}

} // namespace

int FuzzListParser(const std::uint8_t* data, std::size_t size)
{
    return FuzzListingReply(data, size, [](const QByteArray& codePage) { return FtpListParser(codePage, Now()); }, CheckSound, SameRecord);
}
