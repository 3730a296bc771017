#pragma once

#include <QList>
#include <QString>
#include <QTime>

#include <optional>

// A speed limit in KiB/s: one figure ("512"; "0" or "off" for none), or a
// timetable of "HH:MM,KiB/s" steps between blanks ("08:00,512 18:00,off"),
// each in force from its time until the next, the last one on into the
// first of the next day.
class SpeedSchedule {
public:
    // Nothing, with the reason in *error, for a text of neither form; an empty text has no limit.
    static std::optional<SpeedSchedule> Parse(const QString& text, QString* error);
    // The message that refuses the text, or empty when it is sound.
    static QString Check(const QString& text);

    // KiB/s at this local time of day; 0 for no limit.
    qint64 KibPerSecondAt(const QTime& time) const;
    bool IsUnlimited() const;

private:
    struct Step {
        int Minute = 0; // from midnight
        qint64 Kib = 0;
    };

    static std::optional<qint64> ParseRate(const QString& text);

    QList<Step> Steps;
};
