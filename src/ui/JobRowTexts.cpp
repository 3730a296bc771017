#include "ui/JobRowTexts.h"

namespace JobRowTexts {

QString NextRunText(const SyncJob& job, qint64 now)
{
    if (!job.Enabled)
        return QStringLiteral("未启用");
    if (job.NextRun == 0)
        return QStringLiteral("正在同步");
    const qint64 left = job.NextRun - now;
    if (left > 3600)
        return QStringLiteral("%1小时%2分").arg(left / 3600).arg(left % 3600 / 60);
    if (left > 60)
        return QStringLiteral("%1分%2秒").arg(left / 60).arg(left % 60);
    if (left > 0)
        return QStringLiteral("%1秒").arg(left);
    return QStringLiteral("就绪...");
}

QString DirectionText(const SyncJob& job)
{
    return job.Action ? QStringLiteral("上传同步") : QStringLiteral("下载同步");
}

QString ToggleMenuText(const SyncJob& job)
{
    return job.Enabled ? QStringLiteral("挂起任务") : QStringLiteral("启用任务");
}

} // namespace JobRowTexts
