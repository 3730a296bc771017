#pragma once

#include <QString>

// The texts the update dialogs and messages show.
namespace UpdateTexts {

inline QString UpToDate() { return QStringLiteral("您现在使用的版本已是最新版本了！"); }
inline QString VersionCheckTitle() { return QStringLiteral("版本检查"); }
// %1: why the server gave no usable answer.
inline QString ServerUnreachable() { return QStringLiteral("无法连接升级服务器：%1"); }
inline QString ChecksOff() { return QStringLiteral("未设置升级服务器，无法检查更新。"); }
// %1: the new version, %2: where to read about it or get it.
inline QString PackagedNewerVersion() { return QStringLiteral("有新版本 %1 可用：%2\n本程序由系统的软件包管理器安装，请用它升级。"); }
inline QString UpdateDialogTitle() { return QStringLiteral("新版本升级提示"); }
inline QString NewVersionQuestion() { return QStringLiteral("检测到有新版本,现在开始自动下载并升级吗？"); }
inline QString Downloading() { return QStringLiteral("检测到新版本,正在下载升级，请稍等..."); }
inline QString UpgradeButton() { return QStringLiteral("升级"); }
inline QString DownloadLabel() { return QStringLiteral("下载:"); }
inline QString Replacing() { return QStringLiteral("正在升级软件版本..."); }
// %1: the folder, %2: the system's reason.
inline QString ReplaceFailed() { return QStringLiteral("无法替换 %1 中的程序：%2"); }

// The update dialog closes itself this long after it opened.
inline constexpr int UpdateDialogCloseTimeMs = 300000;

} // namespace UpdateTexts
