#pragma once

#include "sync/RunOutcome.h"
#include "sync/StatusSink.h"

// A run's news and its ends: the status texts and progress as they happen,
// the start of a run, and its outcome once its result text is stored.
class RunEvents : public StatusSink {
public:
    virtual void RunStarted(int slot) { Q_UNUSED(slot); }
    virtual void RunFinished(int slot, const RunOutcome& outcome)
    {
        Q_UNUSED(slot);
        Q_UNUSED(outcome);
    }
};
