#pragma once

#include "update/FileReplacement.h"

#include <QObject>
#include <QTimer>

class CSelfUpdater;

// Replace mode on the calling thread's event loop: polls the old process
// every PollPeriodMs until it has ended (or been ended), copies the running
// program over the old file, starts the program at its old place and
// removes the downloaded program with its private folder. The
// replacing window only shows a text while this runs and quits on Finished.
class ReplaceRun : public QObject {
    Q_OBJECT

public:
    static constexpr int PollPeriodMs = 1004;

    // updater must outlive the run.
    explicit ReplaceRun(CSelfUpdater& updater, int pollPeriodMs = PollPeriodMs);

    void Start();

signals:
    // After the copy, and after the replaced program was started when the copy succeeded.
    void Finished(const ReplaceOutcome& outcome, bool targetStarted);

private:
    void Poll();

    CSelfUpdater& Updater;
    QTimer Timer;
};
