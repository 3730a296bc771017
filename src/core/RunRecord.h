#pragma once

#include "sync/RunOutcome.h"

#include <QString>

// One run of one job as the history keeps it: the job it ran (by identity),
// when it started and ended, and how it ended.
struct RunRecord {
    QString Host;
    QString RemoteDir;
    QString LocalDir;
    qint64 Started = 0; // seconds since 1970 UTC
    qint64 Ended = 0;
    qint64 Bytes = 0;   // bytes fetched or sent, counting files that failed part way
    RunOutcome Outcome;
};
