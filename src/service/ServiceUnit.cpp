#include "service/ServiceUnit.h"

#include "jobs/JobFileGroup.h"
#include "core/ReloadRequest.h"
#include "service/ServiceText.h"
#include "update/UpdateHandOver.h"

#include <QFile>

#include <algorithm>
#include <grp.h>

namespace {

// Quoted for the blanks a path may hold, with "%" doubled so that it names no
// specifier. The program's own path sees no variable expansion, so "$" stays
// as it is; CanRun keeps out what needs escaping.
QString QuotedCommandWord(const QString& word)
{
    QString quoted = word;
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Run locks only the service and the group tarnwell share: systemd gives the
// folder, at each start, to the service's user and group. Kept after a stop,
// so the members' runs still exclude each other. Without the group the
// folder is root's alone.
QString RunLockLines(bool sharedGroup)
{
    if (!sharedGroup)
        return QStringLiteral("RuntimeDirectory=tarnwell\nRuntimeDirectoryMode=0700\nRuntimeDirectoryPreserve=yes\n");
    return QStringLiteral("RuntimeDirectory=tarnwell\nRuntimeDirectoryMode=2770\nRuntimeDirectoryPreserve=yes\nGroup=%1\n")
        .arg(QString::fromLatin1(JobFileGroup::GroupName));
}

} // namespace

bool ServiceUnit::CanRun(const QString& programPath)
{
    if (!programPath.startsWith(QLatin1Char('/')) || QFile::decodeName(QFile::encodeName(programPath)) != programPath)
        return false;
    // The manager refuses a program whose name holds a quote, a backslash or a control character, quoted or not.
    return std::none_of(programPath.cbegin(), programPath.cend(), [](QChar c) {
        return c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('\\') || c == QLatin1Char('"')
            || c == QLatin1Char('\'');
    });
}

QString ServiceUnit::Text(const QString& programPath)
{
    return Text(programPath, getgrnam(JobFileGroup::GroupName) != nullptr);
}

QString ServiceUnit::Text(const QString& programPath, bool sharedGroup)
{
    if (!CanRun(programPath))
        return {};
    // Root, the one account that can take each job folder's owner's rights
    // (CAP_SETUID, CAP_SETGID), in a sandbox that leaves every local folder but
    // the system's own (/usr, /boot, /etc) writable: jobs may sync into /home,
    // /tmp, /srv or /var. Files arrive readable as a user's own would.
    return QStringLiteral(
               "[Unit]\n"
               "Description=%1\n"
               "Wants=network-online.target\n"
               "After=network-online.target\n"
               "\n"
               "[Service]\n"
               "Type=notify\n"
               "ExecStart=%2 -service\n"
               // Waits until the service has taken in its job file again.
               "ExecReload=%2 %5 -service\n"
               "Restart=on-failure\n"
               // The status the service ends with once it has replaced itself with a new version.
               "RestartForceExitStatus=%3\n"
               "%4"
               "User=root\n"
               "CapabilityBoundingSet=CAP_SETUID CAP_SETGID CAP_DAC_OVERRIDE\n"
               "NoNewPrivileges=yes\n"
               "ProtectSystem=full\n"
               "PrivateDevices=yes\n"
               "PrivateMounts=yes\n"
               "ProtectKernelTunables=yes\n"
               "ProtectKernelModules=yes\n"
               "ProtectKernelLogs=yes\n"
               "ProtectControlGroups=yes\n"
               "ProtectClock=yes\n"
               "ProtectHostname=yes\n"
               "ProtectProc=invisible\n"
               "ProcSubset=pid\n"
               "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n"
               "RestrictNamespaces=yes\n"
               "RestrictRealtime=yes\n"
               "RestrictSUIDSGID=yes\n"
               "LockPersonality=yes\n"
               "MemoryDenyWriteExecute=yes\n"
               "KeyringMode=private\n"
               "SystemCallArchitectures=native\n"
               "SystemCallFilter=@system-service\n"
               "SystemCallFilter=~@privileged\n"
               "SystemCallFilter=setfsuid setfsgid setgroups\n"
               "UMask=0022\n"
               "\n"
               "[Install]\n"
               "WantedBy=multi-user.target\n")
        .arg(QString::fromUtf8(ServiceName), QuotedCommandWord(programPath), QString::number(UpdateRestartExitStatus),
            RunLockLines(sharedGroup), QString::fromLatin1(ReloadSwitch));
}
