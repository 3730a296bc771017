#pragma once

#include <QString>

#include <sys/types.h>

// The mode of a file Tarnwell makes at path: owner-only, since it may hold
// passwords, or lock one that does; in a folder shared with a group (setgid,
// as the machine's job folder is), the group's members too.
mode_t NewFileMode(const QString& path);
