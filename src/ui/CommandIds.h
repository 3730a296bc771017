#pragma once

// The window's commands, as the menus, the tray and the self-update send them.
namespace CommandId {
inline constexpr int ShowFromTray = 32771;
inline constexpr int ToggleJob = 32772;
inline constexpr int RunJobNow = 32773;
inline constexpr int DeleteJob = 32774;
inline constexpr int HomePage = 32775;
inline constexpr int About = 32776;
inline constexpr int EditJob = 32777;
inline constexpr int ToggleMini2Tray = 32778;
inline constexpr int Exit = 32779;
inline constexpr int NewDownloadJob = 32780;
inline constexpr int NewUploadJob = 32781;
inline constexpr int HelpPage = 32782;
inline constexpr int CheckForUpdate = 32783;
inline constexpr int ServiceSetup = 32784;
inline constexpr int BrowseJobSite = 32785;
// The job's detail with its runs (Enter, a double click, "运行记录").
inline constexpr int JobHistory = 32786;
} // namespace CommandId
