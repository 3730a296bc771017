#pragma once

#include "platform/CalendarTime.h"

#include <QString>

// One entry of a directory listing, as the FTP client reports it.
struct FtpFindRecord {
    QString Name;
    bool IsDirectory = false;
    // A symbolic link ("name -> target"); the client decides whether it
    // stands for a directory or a file before it hands the record out.
    bool IsLink = false;
    QString LinkTarget;
    // Whole 64-bit size; -1 where the listing gave no usable size.
    qint64 Size = -1;
    // Date and time as listed, no time-zone conversion.
    CalendarTime LastWrite;
    // The line gave the year; otherwise it showed a time of day and the year was inferred.
    bool HasListedYear = false;

    bool HasSize() const { return Size >= 0; }
};
