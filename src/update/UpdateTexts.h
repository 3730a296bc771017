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

// Why a download installed nothing; %1: the system's or the server's reason.
inline QString NothingInstalledTitle() { return QStringLiteral("升级未完成"); }
inline QString NotOpened() { return QStringLiteral("无法下载新版本：%1"); }
inline QString NoFolder() { return QStringLiteral("无法建立下载用的临时文件夹，没有升级：%1"); }
inline QString DownloadBroken() { return QStringLiteral("新版本下载中断，没有升级：%1"); }
inline QString Incomplete() { return QStringLiteral("下载的新版本不完整，没有升级。"); }
inline QString TooLarge() { return QStringLiteral("新版本的文件超出允许的大小，没有升级：%1"); }
inline QString NoSpace() { return QStringLiteral("临时文件夹空间不足，没有升级：%1"); }
inline QString NotNewer() { return QStringLiteral("下载的程序不比现在的版本新，没有升级。"); }
inline QString NotVerified() { return QStringLiteral("下载的程序没有发布者的有效签名，为安全起见没有升级。"); }

// The update dialog closes itself this long after it opened.
inline constexpr int UpdateDialogCloseTimeMs = 300000;

} // namespace UpdateTexts
