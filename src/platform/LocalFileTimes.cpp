#include "platform/LocalFileTimes.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

CalendarTime LocalFileTimes::LastWriteTime(const QFileInfo& file)
{
    return CalendarTime::FromLocalSeconds(file.lastModified().toSecsSinceEpoch());
}

bool LocalFileTimes::SetLastWriteTime(const QString& path, const CalendarTime& time)
{
    const QDateTime local = time.ToLocalDateTime();
    if (!local.isValid())
        return false;
    timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(local.toSecsSinceEpoch());
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}
