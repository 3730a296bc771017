#include "platform/ThreadFileRights.h"

#include <algorithm>
#include <grp.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The C library's wrappers of setgroups and setuid change every thread of
// the process; the system calls themselves change the calling thread only.
bool SetThreadGroups(const std::vector<gid_t>& groups)
{
    return ::syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}

// setfsuid and setfsgid answer with the previous id, never with an error:
// asking again with an impossible id tells which one holds.
uid_t ThreadFsUid()
{
    return uid_t(::syscall(SYS_setfsuid, uid_t(-1)));
}

gid_t ThreadFsGid()
{
    return gid_t(::syscall(SYS_setfsgid, gid_t(-1)));
}

bool SetThreadFsIds(uid_t uid, gid_t gid)
{
    ::syscall(SYS_setfsgid, gid);
    ::syscall(SYS_setfsuid, uid);
    return ThreadFsGid() == gid && ThreadFsUid() == uid;
}

} // namespace

ThreadFileRights::ThreadFileRights(const std::optional<AccountRights>& account)
{
    if (!account)
        return;
    PreviousUid = ThreadFsUid();
    PreviousGid = ThreadFsGid();
    const int count = ::getgroups(0, nullptr);
    PreviousGroups.resize(std::size_t(count > 0 ? count : 0));
    if (count > 0)
        PreviousGroups.resize(std::size_t(std::max(::getgroups(count, PreviousGroups.data()), 0)));
    Switched = true;
    Ok = SetThreadGroups(account->Groups) && SetThreadFsIds(account->Uid, account->Gid);
}

ThreadFileRights::~ThreadFileRights()
{
    if (!Switched)
        return;
    SetThreadFsIds(PreviousUid, PreviousGid);
    SetThreadGroups(PreviousGroups);
}

uid_t ThreadFileRights::CurrentUid()
{
    return ThreadFsUid();
}
