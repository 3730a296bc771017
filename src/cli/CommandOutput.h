#pragma once

#include <QString>

// Lines for the companion's standard output and standard error, in the
// terminal's encoding.
void PrintLine(const QString& line);
void PrintError(const QString& line);
