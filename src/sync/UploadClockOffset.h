#pragma once

#include <QDateTime>

#include <mutex>
#include <optional>

// How far the times a server gives (MDTM, listings, facts) stand from UTC,
// for servers that give their local time: the time a file it has just
// received carries, against our clock when we sent it, to a quarter hour.
// A run's connections measure it, each from the first file it sends; until
// one has, the run goes by what the job's last run measured. Any thread.
class UploadClockOffset {
public:
    explicit UploadClockOffset(std::optional<qint64> remembered);

    // reported: the server's time of the file it has just received; sentAt: our clock then.
    void Measure(const QDateTime& reported, const QDateTime& sentAt);
    // What to take off a time the server gives to have UTC.
    qint64 Seconds() const;
    // Measured in this run.
    std::optional<qint64> Measured() const;

private:
    mutable std::mutex Lock;
    const std::optional<qint64> Remembered;
    std::optional<qint64> MeasuredSeconds;
};
