#pragma once

#include "jobs/SyncJob.h"

#include <QString>

// The texts of a job's row that are worked out rather than copied.
namespace JobRowTexts {

// "未启用", "正在同步", the time left until the next run, or "就绪...".
QString NextRunText(const SyncJob& job, qint64 now);
QString DirectionText(const SyncJob& job);
// The first item of the job list's menu: it suspends an enabled job and enables a suspended one.
QString ToggleMenuText(const SyncJob& job);

} // namespace JobRowTexts
