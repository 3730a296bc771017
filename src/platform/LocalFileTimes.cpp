/*
 * Converts between a file's timestamps and calendar or UTC values. SetLastWriteTime stores whole
 * seconds, and SettledSinceUtc relies on that: a zero nanosecond part is its sign that the time
 * was set, not left by an ordinary write.
 */
#include "platform/LocalFileTimes.h"

#include <QFile>
#include <QTimeZone>

#include <fcntl.h>
#include <sys/stat.h>

CalendarTime LocalFileTimes::LastWriteTime(const QFileInfo& file)
{
    return CalendarTime::FromLocalSeconds(file.lastModified().toSecsSinceEpoch());
}

QDateTime LocalFileTimes::LastWriteUtc(const QFileInfo& file)
{
    // QFileInfo gives local time only, and each conversion reads the zone again.
    struct stat status {};
    if (::stat(QFile::encodeName(file.filePath()).constData(), &status) != 0)
        return file.lastModified().toUTC();
    return QDateTime::fromMSecsSinceEpoch(
        qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000, QTimeZone::utc());
}

QDateTime LocalFileTimes::SettledSinceUtc(const QFileInfo& file)
{
    struct stat status {};
    // A write time of 12:00:05.250 has nonzero nanoseconds and gives an invalid QDateTime, as does
    // a file that stat cannot examine.
    if (::stat(QFile::encodeName(file.filePath()).constData(), &status) != 0 || status.st_mtim.tv_nsec != 0)
        return {};
    return QDateTime::fromMSecsSinceEpoch(
        qint64(status.st_ctim.tv_sec) * 1000 + status.st_ctim.tv_nsec / 1'000'000, QTimeZone::utc());
}

bool LocalFileTimes::SetLastWriteTime(const QString& path, const CalendarTime& time)
{
    const QDateTime local = time.ToLocalDateTime();
    if (!local.isValid())
        return false;
    // Index 0 is the access time, which UTIME_OMIT leaves alone; index 1 keeps its zeroed tv_nsec,
    // so the write time lands on a whole second.
    timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(local.toSecsSinceEpoch());
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}
