#pragma once

#include <QDateTime>

// Calendar fields without a time zone, as a listing gives them or as local
// time shows a file's time.
struct CalendarTime {
    int Year = 0;
    int Month = 0;
    int DayOfWeek = 0; // 0 = Sunday
    int Day = 0;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int Millisecond = 0;

    static CalendarTime FromDateTime(const QDateTime& time);
    static CalendarTime FromLocalSeconds(qint64 secondsSinceEpoch);
    // The fields read as local time; invalid when they name no date.
    QDateTime ToLocalDateTime() const;
    bool IsValid() const;
};
