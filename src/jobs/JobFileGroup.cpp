/*
 * Tells whether the running account is shut out of the job file's folder for want of group
 * membership, and builds the command that adds it.
 */
#include "jobs/JobFileGroup.h"

#include <QFile>
#include <QFileInfo>

#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool InGroup(gid_t group)
{
    // getgroups need not list the effective group, so it is compared first.
    if (getegid() == group)
        return true;
    const int count = getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int read = getgroups(count, groups.data());
    for (int index = 0; index < read; ++index) {
        if (groups[static_cast<size_t>(index)] == group)
            return true;
    }
    return false;
}

} // namespace

bool JobFileGroup::IsOutsider(const QString& jobFilePath)
{
    if (jobFilePath.isEmpty() || geteuid() == 0)
        return false;
    const struct group* entry = getgrnam(GroupName);
    if (entry == nullptr)
        return false;
    struct stat folder {};
    const QByteArray folderName = QFile::encodeName(QFileInfo(jobFilePath).absolutePath());
    // stat needs rights only along the path to the folder, so it works for an account that may not
    // enter the folder itself. A folder that cannot be examined makes nobody an outsider.
    if (stat(folderName.constData(), &folder) != 0 || folder.st_gid != entry->gr_gid)
        return false;
    return !InGroup(entry->gr_gid);
}

QString JobFileGroup::AddMemberCommand()
{
    const struct passwd* account = getpwuid(geteuid());
    const QString name = account != nullptr ? QString::fromLocal8Bit(account->pw_name) : QStringLiteral("USER");
    return QStringLiteral("sudo adduser %1 %2").arg(name, QString::fromLatin1(GroupName));
}
