#pragma once

#include <QString>

#include <optional>
#include <sys/types.h>
#include <vector>

// The account whose rights a root process takes to work in a local folder
// that another account controls, so that what that account plants there (a
// link to a root-only file or folder) reaches nothing it could not reach itself.
struct AccountRights {
    uid_t Uid = 0;
    gid_t Gid = 0;
    std::vector<gid_t> Groups;

    // None when this process is not root, or when root alone controls path:
    // the nearest existing entry of it (a link counts as itself) and every
    // folder above that belong to root. Otherwise the owner of the topmost
    // of them that root does not own, with that account's groups.
    static std::optional<AccountRights> ForLocalPath(const QString& path);
};
