#pragma once

#include <QByteArray>

// One entry of a remote folder, or what a stat gives for a path.
struct SftpEntry {
    enum class Kind { File, Directory, Other };

    // The name's bytes as the server sent them; every request about the entry sends these.
    QByteArray Name;
    // For a link, the kind, size and time of what it leads to.
    Kind Type = Kind::Other;
    bool IsLink = false;
    // A link that leads nowhere (dangling, a loop, or out of reach); Type stays Other.
    bool LinkBroken = false;
    QByteArray LinkTarget;
    qint64 Size = -1;
    // Seconds since 1970 in UTC; -1 where the server gave none.
    qint64 ModifiedSeconds = -1;
    quint32 Permissions = 0;

    bool IsDirectory() const { return Type == Kind::Directory; }
    bool IsFile() const { return Type == Kind::File; }
};
