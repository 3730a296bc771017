#pragma once

#include "sync/RunEvents.h"

// The news of runs, as the core hands it out: status texts, progress, dry-run
// plans, and each run's start and outcome. Called on the thread that runs
// the job (the worker's, or the caller's for RunJobHere): a window posts it on
// to its own thread, the companion prints it.
class CoreEvents : public RunEvents {
};
