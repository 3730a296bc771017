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
// sharedGroup: the service runs with the group tarnwell, which then owns
// its RuntimeDirectory, the run locks it shares with the group's members.
QString Text(const QString& programPath, bool sharedGroup);
// For this machine: with the group where it exists.
QString Text(const QString& programPath);

} // namespace ServiceUnit
