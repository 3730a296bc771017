#pragma once

#include <QtGlobal>

#include <optional>

// Server clocks run from 12 hours behind UTC to 14 ahead, in steps of a
// quarter hour: a difference measured against one, with transfers and
// listings cut to the minute in it, is rounded to such a step.
struct ServerOffsetRange {
    static constexpr qint64 QuarterHour = 15 * 60;
    static constexpr qint64 Earliest = -12 * 3600;
    static constexpr qint64 Latest = 14 * 3600;

    // The nearest step; nothing outside the range.
    static std::optional<qint64> Round(qint64 seconds)
    {
        const qint64 rounded = (seconds + (seconds >= 0 ? QuarterHour / 2 : -QuarterHour / 2)) / QuarterHour * QuarterHour;
        if (rounded < Earliest || rounded > Latest)
            return std::nullopt;
        return rounded;
    }
};
