#pragma once

#include <QString>

// Where a file's name leads, for a program that rewrites the file. A link is
// followed only where it belongs to the owner of the file it leads to, so a
// link another account left beside the job file (to /etc/passwd, or to the
// user's own ~/.bashrc) never has a save rewrite that file.
struct LinkedFile {
    // The file to replace: the path itself, or the file its link leads to.
    // A link that leads nowhere is itself the file: a save puts a file in its place.
    QString Target;
    // The path is a link into a file of another owner.
    bool Refused = false;

    static LinkedFile Resolve(const QString& path);
};
