#pragma once

#include "core/CoreEvents.h"

#include <QElapsedTimer>
#include <QMutex>

class QObject;

// Hands the news of runs from the thread that runs a job to the window's
// thread, as posted events: the worker never waits for the window.
class WindowCoreEvents : public CoreEvents {
public:
    // Progress of one file is posted at most this often, and at its end.
    static constexpr qint64 ProgressIntervalMilliseconds = 200;

    explicit WindowCoreEvents(QObject* window);

    void StatusPosted(int slot, const QString& text) override;
    void TransferProgress(int slot, const QString& name, qint64 done, qint64 total) override;
    void TransferRate(int slot, qint64 bytesPerSecond) override;
    void RunFinished(int slot, const RunOutcome& outcome) override;

private:
    QObject* const Window;
    QMutex ProgressLock;
    QElapsedTimer SinceLastProgress;
};
