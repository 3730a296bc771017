#pragma once

#include <QString>
#include <QStringList>

// "tarnwell-sync history [SLOT]": the runs of one job, or of every job,
// newest first, each with the files that failed and why.
int RunHistoryCommand(const QStringList& arguments, const QString& jobFilePath);
