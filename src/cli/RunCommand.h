#pragma once

#include "cli/ArgumentList.h"

#include <QString>

// tarnwell-sync run [--dry-run] [SLOT...]: runs jobs once, now, one after another.
int RunRunCommand(ArgumentList& arguments, const QString& jobFilePath);
