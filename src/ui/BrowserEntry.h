#pragma once

#include <QString>

// One entry of a listed remote folder, as the remote browser shows it.
struct BrowserEntry {
    QString Name;
    bool IsDirectory = false;
    qint64 Size = 0;
    // The modification time as the listing gave it; empty when it gave none.
    QString Modified;
};
