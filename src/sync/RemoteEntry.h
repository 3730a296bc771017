#pragma once

#include <QString>

// One entry of a remote directory as the remote browser and `ls` show it.
struct RemoteEntry {
    QString Name;
    bool IsDirectory = false;
    qint64 Size = 0; // files only
};
