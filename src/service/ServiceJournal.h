#pragma once

#include "sync/RunOutcome.h"

#include <QString>

// Where the service's events and the results of its runs go: the system
// journal in the service, a recorder in tests.
class ServiceJournal {
public:
    enum class Level {
        Info,
        Warning,
    };

    virtual ~ServiceJournal() = default;

    // One event of the service, cut to 255 characters.
    void LogEvent(const QString& text);
    // One line per run: slot, remote location and result text; a warning
    // when the run met a network error, could not log in or left a file behind.
    void LogRunResult(int slot, const QString& remoteDir, const RunOutcome& outcome);

    static Level RunResultLevel(const RunOutcome& outcome);

protected:
    virtual void WriteEntry(Level level, const QString& text) = 0;
};
