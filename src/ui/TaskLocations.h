#pragma once

#include <QString>

// The job dialog's two locations, and how a chosen folder sets them.
struct TaskLocations {
    QString Remote;
    QString Local;

    // A download goes into a folder (or, for a single file, a file) named after
    // the remote directory inside the chosen folder; an upload goes into a
    // remote folder named after the chosen one. Each choice starts again from
    // the remote path the dialog was given.
    static TaskLocations ForChosenFolder(bool upload, const QString& remotePath, const QString& chosenFolder);
};
