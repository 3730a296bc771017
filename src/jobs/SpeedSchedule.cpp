/*
 * Turns the text of a speed limit into steps sorted by minute of the day and looks up the rate for
 * a given time. A single figure becomes one step at midnight, so both forms share one lookup. No
 * steps at all, like a rate of 0, means no limit. Parse returns either a complete schedule or a
 * reason, and Check is the same parse with the schedule thrown away.
 */
#include "jobs/SpeedSchedule.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// Past a terabyte a second a limit means nothing; the bound keeps the arithmetic whole.
constexpr qint64 MaxKib = qint64(1) << 30;

QString Refusal(const QString& text, const QString& reason)
{
    return QStringLiteral("限速“%1”无效:%2").arg(text, reason);
}

} // namespace

std::optional<qint64> SpeedSchedule::ParseRate(const QString& text)
{
    if (text.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0)
        return 0;
    // Ten digits at most cannot overflow a qint64, so the bound below compares the true value.
    static const QRegularExpression digits(QStringLiteral("^\\d{1,10}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const qint64 value = text.toLongLong();
    if (value > MaxKib)
        return std::nullopt;
    return value;
}

std::optional<SpeedSchedule> SpeedSchedule::Parse(const QString& text, QString* error)
{
    SpeedSchedule schedule;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return schedule;
    if (const std::optional<qint64> rate = ParseRate(trimmed)) {
        schedule.Steps.append({0, *rate});
        return schedule;
    }
    static const QRegularExpression step(QStringLiteral("^(\\d{1,2}):(\\d{2}),(.*)$"));
    for (const QString& part : trimmed.split(QRegularExpression(QStringLiteral("\\s+")))) {
        const QRegularExpressionMatch match = step.match(part);
        if (!match.hasMatch()) {
            *error = Refusal(text, QStringLiteral("应为KiB/s数值(0或off为不限速),或如“08:00,512 18:00,off”的时间表"));
            return std::nullopt;
        }
        const int hour = match.captured(1).toInt();
        const int minute = match.captured(2).toInt();
        const std::optional<qint64> rate = ParseRate(match.captured(3));
        if (hour > 23 || minute > 59 || !rate) {
            *error = Refusal(text, QStringLiteral("“%1”不是有效的“时:分,KiB/s”").arg(part));
            return std::nullopt;
        }
        const int at = hour * 60 + minute;
        // Compared as minutes, so "8:00" and "08:00" are the same time: both give 480.
        if (std::any_of(schedule.Steps.cbegin(), schedule.Steps.cend(), [at](const Step& s) { return s.Minute == at; })) {
            *error = Refusal(text, QStringLiteral("时间“%1”出现了两次").arg(part.section(u',', 0, 0)));
            return std::nullopt;
        }
        schedule.Steps.append({at, *rate});
    }
    // The lookup stops at the first later step and takes the last one as carried over midnight, so
    // it relies on this order.
    std::sort(schedule.Steps.begin(), schedule.Steps.end(), [](const Step& a, const Step& b) { return a.Minute < b.Minute; });
    return schedule;
}

QString SpeedSchedule::Check(const QString& text)
{
    QString error;
    return Parse(text, &error) ? QString() : error;
}

qint64 SpeedSchedule::KibPerSecondAt(const QTime& time) const
{
    if (Steps.isEmpty())
        return 0;
    const int minute = time.hour() * 60 + time.minute();
    // Before the day's first step the last one of the day before is still in force.
    qint64 rate = Steps.constLast().Kib;
    // With "08:00,512 18:00,off", 07:30 is minute 450, before 480, so the evening's 0 stands;
    // 09:00 is 540, past 480 but before 1080, and gives 512.
    for (const Step& step : Steps) {
        if (step.Minute > minute)
            break;
        rate = step.Kib;
    }
    return rate;
}

bool SpeedSchedule::IsUnlimited() const
{
    return std::all_of(Steps.cbegin(), Steps.cend(), [](const Step& s) { return s.Kib == 0; });
}
