/*
 * Turns calls from a running job into events posted to the window, which Qt deletes after
 * delivery. Only progress is thinned out, by one timer that all slots share under the lock.
 */
#include "ui/WindowCoreEvents.h"

#include "ui/WindowEvents.h"

#include <QCoreApplication>
#include <QMutexLocker>

WindowCoreEvents::WindowCoreEvents(QObject* window)
    : Window(window)
{
}

void WindowCoreEvents::StatusPosted(int slot, const QString& text)
{
    Q_UNUSED(text); // the window reads the job's status text from the table
    QCoreApplication::postEvent(Window, new SyncStatusEvent(slot));
}

void WindowCoreEvents::TransferProgress(int slot, const QString& name, qint64 done, qint64 total)
{
    {
        QMutexLocker locker(&ProgressLock);
        // A negative total never counts as finished; 500 of 500 does and skips the interval.
        const bool finished = total >= 0 && done >= total;
        if (SinceLastProgress.isValid() && !finished
            && SinceLastProgress.elapsed() < ProgressIntervalMilliseconds)
            return;
        // Restarted only by a report that is posted: of unfinished ones at 0, 150 and 250 ms, the
        // first and third go out.
        SinceLastProgress.start();
    }
    QCoreApplication::postEvent(Window, new TransferProgressEvent(slot, name, done, total));
}

void WindowCoreEvents::TransferRate(int slot, qint64 bytesPerSecond)
{
    QCoreApplication::postEvent(Window, new TransferRateEvent(slot, bytesPerSecond));
}

void WindowCoreEvents::RunFinished(int slot, const RunOutcome& outcome)
{
    QCoreApplication::postEvent(Window, new RunFinishedEvent(slot, outcome));
}
