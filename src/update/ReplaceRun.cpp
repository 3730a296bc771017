/*
 * Drives the replacement from a repeating timer, which leaves the event loop free between looks at
 * the old process.
 */
#include "update/ReplaceRun.h"

#include "update/CSelfUpdater.h"

ReplaceRun::ReplaceRun(CSelfUpdater& updater, int pollPeriodMs)
    : Updater(updater)
{
    Timer.setInterval(pollPeriodMs);
    connect(&Timer, &QTimer::timeout, this, &ReplaceRun::Poll);
}

void ReplaceRun::Start()
{
    Timer.start();
}

void ReplaceRun::Poll()
{
    if (!Updater.WaitForOldProcess())
        return;
    // Stopped before the copy, so no later tick can begin a second replacement.
    Timer.stop();
    const ReplaceOutcome outcome = Updater.CopyOverTarget();
    const bool started = outcome.Replaced() && Updater.OpenTarget();
    Updater.RemoveDownload();
    emit Finished(outcome, started);
}
