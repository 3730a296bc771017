#pragma once

#include <QString>
#include <QStringList>

// tarnwell-sync daemon: the service's schedule in the foreground, until
// SIGTERM or SIGINT, for a terminal or a container without systemd.
int RunDaemonCommand(const QStringList& arguments, const QString& jobFilePath);
