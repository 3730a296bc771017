#pragma once

#include <QString>
#include <QStringList>

// tarnwell-sync run [--dry-run] [SLOT...]: runs jobs once, now, one after another.
int RunRunCommand(const QStringList& arguments, const QString& jobFilePath);
