#pragma once

#include "app/StartMode.h"

// The two steps of a self-update ("-u PATH" and "-r"); the process ends when it returns.
int RunUpdateStep(const StartMode& mode);
