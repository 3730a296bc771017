#pragma once

#include <QString>

// The service's name as the journal and the manager know it.
inline constexpr const char* ServiceName = "Tarnwell Service";

// Journal entries of the service and of its removal.
inline constexpr const char* StopFailedText = "在试图停止服务时发生错误";
inline constexpr const char* StatusReportFailedText = "在调用SetServiceStatus()时发生错误";

// One line about a job, as the journal and the manager's status show it: "[slot] remote: text".
QString JobLine(int slot, const QString& remoteDir, const QString& text);
