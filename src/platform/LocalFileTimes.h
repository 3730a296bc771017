#pragma once

#include "platform/CalendarTime.h"

#include <QString>

// Last-write times of local files as local calendar fields.
class LocalFileTimes {
public:
    // Whole seconds; invalid fields when the file cannot be read.
    static CalendarTime LastWriteTime(const QString& path);
    // Sets only the last-write time; the last-access time stays as it was.
    static bool SetLastWriteTime(const QString& path, const CalendarTime& time);
};
