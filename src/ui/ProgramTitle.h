#pragma once

#include <QString>

// The program's name as its message boxes carry it in their title bar.
inline QString ProgramTitle()
{
    return QStringLiteral("Tarnwell");
}
