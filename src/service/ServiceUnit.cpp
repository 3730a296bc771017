#include "service/ServiceUnit.h"

#include "jobs/JobFileGroup.h"
#include "service/ServiceText.h"
#include "update/UpdateHandOver.h"

#include <grp.h>

namespace {

// Quoted as systemd reads a command line: a backslash or quote escaped and
// "%" doubled so it names no specifier. The program's own path sees no
// variable expansion, so "$" stays as it is.
QString QuotedCommandWord(const QString& word)
{
    QString quoted;
    for (const QChar c : word) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            quoted += QLatin1Char('\\');
        else if (c == QLatin1Char('%'))
            quoted += c;
        quoted += c;
    }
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

QString ServiceUnit::Text(const QString& programPath)
{
    return Text(programPath, getgrnam(JobFileGroup::GroupName) != nullptr);
}

QString ServiceUnit::Text(const QString& programPath, bool sharedGroup)
{
    if (!programPath.startsWith(QLatin1Char('/')) || programPath.contains(QLatin1Char('\n'))
        || programPath.contains(QLatin1Char('\r')) || programPath.contains(QChar(0)))
        return {};
    // Runs as root, the one account that reaches every job's local folder.
    return QStringLiteral(
               "[Unit]\n"
               "Description=%1\n"
               "Wants=network-online.target\n"
               "After=network-online.target\n"
               "\n"
               "[Service]\n"
               "Type=notify\n"
               "ExecStart=%2 -service\n"
               "ExecReload=kill -HUP $MAINPID\n"
               "Restart=on-failure\n"
               // The status the service ends with once it has replaced itself with a new version.
               "RestartForceExitStatus=%3\n"
               "%4"
               "User=root\n"
               "\n"
               "[Install]\n"
               "WantedBy=multi-user.target\n")
        .arg(QString::fromUtf8(ServiceName), QuotedCommandWord(programPath), QString::number(UpdateRestartExitStatus),
            RunLockLines(sharedGroup));
}
