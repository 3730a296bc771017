#pragma once

#include <QStringList>

// tarnwell-sync ls [--port N] [--user U] [--active] HOST [PATH]: the entries
// of a remote directory as the remote browser sees them.
int RunRemoteListCommand(const QStringList& arguments);
