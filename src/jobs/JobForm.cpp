#include "jobs/JobForm.h"

#include "jobs/PathFilter.h"
#include "jobs/SpeedSchedule.h"
#include "platform/LocalPath.h"

#include <limits>

QString JobForm::EmptyLocalLocationMessage()
{
    return QStringLiteral("本地位置为空!");
}

QString JobForm::RelativeLocalLocationMessage()
{
    return QStringLiteral("本地位置必须是以 / 开头的完整路径!");
}

QString JobForm::ZeroIntervalMessage()
{
    return QStringLiteral("请配置正确的时间间隔!");
}

QString JobForm::Check() const
{
    if (LocalLocation.isEmpty())
        return EmptyLocalLocationMessage();
    // A relative location would land wherever the program happened to start.
    if (!LocalLocation.startsWith(LocalSeparator))
        return RelativeLocalLocationMessage();
    // An interval beyond the 32-bit field would wrap to a negative one.
    const quint64 seconds = (quint64(Hours) * 60 + Minutes) * 60;
    if (seconds == 0 || seconds > quint64(std::numeric_limits<qint32>::max()))
        return ZeroIntervalMessage();
    if (const QString refusal = PathFilter::Check(Exclude, Include); !refusal.isEmpty())
        return refusal;
    return SpeedSchedule::Check(SpeedLimit);
}

SyncJob JobForm::ToJob(qint64 now) const
{
    SyncJob job;
    job.Host = Host;
    job.User = User;
    job.Pass = Pass;
    job.Port = Port;
    job.RemoteDir = RemoteLocation;
    job.LocalDir = LocalLocation;
    if (!IsFile && !job.LocalDir.endsWith(LocalSeparator))
        job.LocalDir += LocalSeparator;
    job.IsFile = IsFile;
    job.PASV = Passive;
    job.Action = Upload;
    job.Enabled = Enabled;
    // As the job file will give them back: a ";" within a pattern quoted.
    job.Exclude = PathFilter::SplitList(PathFilter::JoinList(Exclude));
    job.Include = PathFilter::SplitList(PathFilter::JoinList(Include));
    job.SpeedLimit = SpeedLimit.trimmed();
    job.TmInterVal = qint32((quint64(Hours) * 60 + Minutes) * 60);
    job.NextRun = now + job.TmInterVal;
    return job;
}
