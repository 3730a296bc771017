/*
 * Converts between the digits of a time value and a UTC QDateTime. Parse reads the fields at fixed
 * offsets and leaves the range checks to QDate and QTime, so a value such as month 13 also gives
 * an invalid QDateTime.
 */
#include "ftp/FtpTimeValue.h"

#include <QTimeZone>

namespace {

// The caller checks that text holds at + count bytes. On failure value is left untouched.
bool ReadDigits(QByteArrayView text, qsizetype at, qsizetype count, int* value)
{
    int result = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        result = result * 10 + (text[i] - '0');
    }
    *value = result;
    return true;
}

} // namespace

QDateTime FtpTimeValue::Parse(QByteArrayView text)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (text.size() < 14 || !ReadDigits(text, 0, 4, &year) || !ReadDigits(text, 4, 2, &month) || !ReadDigits(text, 6, 2, &day)
        || !ReadDigits(text, 8, 2, &hour) || !ReadDigits(text, 10, 2, &minute) || !ReadDigits(text, 12, 2, &second))
        return {};
    int millisecond = 0;
    if (text.size() > 14) {
        // Digits after the point beyond the third are finer than a file time needs.
        const qsizetype digits = text.size() - 15;
        int fraction = 0;
        // Nine digits at most keep the fraction within an int.
        if (text[14] != '.' || digits < 1 || digits > 9 || !ReadDigits(text, 15, digits, &fraction))
            return {};
        // Scales the fraction to milliseconds: ".5" goes 5, 50, 500, and ".05" becomes 50, while
        // ".123456" is cut to 123.
        for (qsizetype i = digits; i < 3; ++i)
            fraction *= 10;
        for (qsizetype i = 3; i < digits; ++i)
            fraction /= 10;
        millisecond = fraction;
    }
    // Leap seconds (60) are not file times.
    if (!QDate::isValid(year, month, day) || !QTime::isValid(hour, minute, second, millisecond))
        return {};
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, millisecond), QTimeZone::utc());
}

QByteArray FtpTimeValue::Format(const QDateTime& time)
{
    return time.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
}
