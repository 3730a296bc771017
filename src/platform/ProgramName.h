#pragma once

// The main program's executable name: companion programs read its job file and settings.
inline constexpr const char* MainProgramName = "tarnwell";
