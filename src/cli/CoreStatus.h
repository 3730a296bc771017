#pragma once

#include "core/SyncCore.h"

// Loads the core's job file; says why on standard error when it cannot.
bool LoadOrReport(SyncCore& core);
// The exit status of a change, its failure said on standard error.
int ReportChange(const SyncCore& core, SyncCore::ChangeResult result, int slot);
