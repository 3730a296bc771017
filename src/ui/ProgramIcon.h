#pragma once

#include <QIcon>

// The program's icon, for its windows.
QIcon ProgramIcon();
