#pragma once

#include <QString>

// The systemd unit that runs the program as the system service.
namespace ServiceUnit {

inline constexpr const char* UnitName = "tarnwell.service";
inline constexpr const char* DefaultUnitFolder = "/etc/systemd/system";

// The unit's text for the program at programPath; empty when that path is
// not absolute or cannot stand in a unit file (a line break in it).
// sharedGroup: the service runs with the group tarnwell, which then owns
// its RuntimeDirectory, the run locks it shares with the group's members.
QString Text(const QString& programPath, bool sharedGroup);
// For this machine: with the group where it exists.
QString Text(const QString& programPath);

} // namespace ServiceUnit
