#include "platform/AccountRights.h"

#include "platform/LocalPath.h"

#include <QDir>
#include <QFile>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The account's primary group and the groups it belongs to; an owner with no
// account entry gets the entry's group alone.
AccountRights RightsOf(uid_t uid, gid_t entryGroup)
{
    AccountRights rights;
    rights.Uid = uid;
    rights.Gid = entryGroup;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        rights.Groups = {entryGroup};
        return rights;
    }
    rights.Gid = entry.pw_gid;
    int count = 32;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    while (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0)
        groups.resize(std::size_t(count));
    groups.resize(std::size_t(count));
    rights.Groups = std::move(groups);
    return rights;
}

} // namespace

std::optional<AccountRights> AccountRights::ForLocalPath(const QString& path)
{
    if (::geteuid() != 0)
        return std::nullopt;
    const QString absolute = path.startsWith(LocalSeparator) ? path : JoinLocal(QDir::currentPath(), path);
    // From the top down, since whoever owns an entry on the way can swap what lies below it.
    QString entry;
    for (const QString& name : absolute.split(LocalSeparator, Qt::SkipEmptyParts)) {
        entry += LocalSeparator + name;
        struct stat status {};
        if (::lstat(QFile::encodeName(entry).constData(), &status) != 0)
            break;
        if (status.st_uid != 0)
            return RightsOf(status.st_uid, status.st_gid);
    }
    return std::nullopt;
}
