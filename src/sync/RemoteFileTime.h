#pragma once

#include "ftp/FtpFindRecord.h"
#include "platform/CalendarTime.h"

#include <QDateTime>

// What a listing says about when a remote file last changed, and how exactly.
struct RemoteFileTime {
    // The UTC instant where the server gave one (MLSD facts, MDTM); invalid otherwise.
    QDateTime Exact;
    // The calendar fields as listed, on the server's clock, with the year settled.
    CalendarTime Listed;
    // What one listed step spans: a minute, or a whole day for a date without a time of day.
    qint64 PrecisionSeconds = 60;
    // A listed link shows its own time, not that of the file it leads to.
    bool OfLink = false;

    // listed: the record's time after the current-year rule.
    static RemoteFileTime FromRecord(const FtpFindRecord& record, const CalendarTime& listed)
    {
        RemoteFileTime time;
        if (record.HasExactTime)
            time.Exact = record.ExactTime;
        time.Listed = listed;
        // A listing gives a date alone as midnight of a year it names.
        if (record.HasListedYear && listed.Hour == 0 && listed.Minute == 0)
            time.PrecisionSeconds = 86'400;
        time.OfLink = record.IsLink;
        return time;
    }
};
