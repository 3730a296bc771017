#pragma once

#include <QStringList>

// The two steps of a self-update; the process ends when they return, with
// the exit status they give. arguments: the program itself, then its arguments.

// "-u PATH": the replacing window waits for the old program, puts this
// program in its place and starts it there. Needs the application object.
int RunUpdateInstall(const QStringList& arguments);
// "-r": waits, then ends without a window.
int RunRestartStep(const QStringList& arguments);
