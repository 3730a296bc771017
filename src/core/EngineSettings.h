#pragma once

#include "sync/RunSettings.h"

// What the program's settings say about runs as they stand now: the server
// code page, the timeouts, RequireTLS, the transfer connections and the
// speed limit. Read afresh at each call, so a changed settings file counts
// from the next run on.
RunSettings EngineSettings();
