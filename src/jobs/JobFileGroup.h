#pragma once

#include <QString>

// The system group whose members share the machine's job file: its folder
// belongs to the group, and only members (and root) may enter it.
class JobFileGroup {
public:
    static constexpr const char* GroupName = "tarnwell";

    // True when the job file's folder belongs to the group and the running
    // account is neither root nor, in this login, a member of it.
    static bool IsOutsider(const QString& jobFilePath);
    // The command an administrator runs to let this account in.
    static QString AddMemberCommand();
};
