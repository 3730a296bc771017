#pragma once

#include <QString>

// The systemd unit that runs the program as the system service.
namespace ServiceUnit {

inline constexpr const char* UnitName = "tarnwell.service";
inline constexpr const char* DefaultUnitFolder = "/etc/systemd/system";

// The unit's text for the program at programPath; empty when that path is
// not absolute or cannot stand in a unit file (a line break in it).
QString Text(const QString& programPath);

} // namespace ServiceUnit
