#pragma once

#include "platform/CalendarTime.h"

#include <QDateTime>
#include <QFileInfo>
#include <QString>

// Last-write times of local files as local calendar fields.
class LocalFileTimes {
public:
    // Whole seconds, from what the file's information already holds.
    static CalendarTime LastWriteTime(const QFileInfo& file);
    // The last-write instant in UTC, read without the local time zone.
    static QDateTime LastWriteUtc(const QFileInfo& file);
    // Where the last-write time is a whole second, as a fetch sets it from the
    // server's time, the file's change time (ctime) in UTC: it has kept that
    // time and content since. Invalid for any other file.
    static QDateTime SettledSinceUtc(const QFileInfo& file);
    // Sets only the last-write time; the last-access time stays as it was.
    static bool SetLastWriteTime(const QString& path, const CalendarTime& time);
};
