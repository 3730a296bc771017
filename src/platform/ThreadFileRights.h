#pragma once

#include "platform/AccountRights.h"

#include <optional>
#include <sys/types.h>
#include <vector>

// For as long as it lives, the calling thread alone opens, makes, lists and
// stamps files with an account's rights (its file-system ids and groups),
// while the process's other threads keep theirs. Without an account nothing
// changes. A thread of a process that is not root cannot take them.
class ThreadFileRights {
public:
    explicit ThreadFileRights(const std::optional<AccountRights>& account);
    ~ThreadFileRights();
    ThreadFileRights(const ThreadFileRights&) = delete;
    ThreadFileRights& operator=(const ThreadFileRights&) = delete;

    // False when the account's rights were asked for and could not be taken:
    // the thread must not touch the account's files with its own.
    bool Taken() const { return Ok; }

    // The file-system user id the calling thread works with.
    static uid_t CurrentUid();

private:
    bool Switched = false;
    bool Ok = true;
    uid_t PreviousUid = 0;
    gid_t PreviousGid = 0;
    std::vector<gid_t> PreviousGroups;
};
