/*
 * Converts each line to the local 8-bit encoding and flushes it at once.
 */
#include "cli/CommandOutput.h"

#include <cstdio>

void PrintLine(const QString& line)
{
    std::fputs((line + u'\n').toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

void PrintError(const QString& line)
{
    std::fputs((line + u'\n').toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}
