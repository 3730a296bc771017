#pragma once

#include <QString>

// The systemd unit that runs the program as the system service.
namespace ServiceUnit {

inline constexpr const char* UnitName = "tarnwell.service";
inline constexpr const char* DefaultUnitFolder = "/etc/systemd/system";

// True when the manager runs the program at programPath from a unit: an
// absolute path with no character that it refuses in a program's name.
bool CanRun(const QString& programPath);
// The unit's text for the program at programPath; empty when !CanRun.
QString Text(const QString& programPath);

} // namespace ServiceUnit
