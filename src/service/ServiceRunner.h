#pragma once

#include <QString>

class CoreEvents;
class ServiceJournal;

// Runs the job schedule without a window until SIGTERM or SIGINT: the
// service, and the companion's daemon command in the foreground.
struct ServiceRunOptions {
    // Leave at once, without a word, when not started by a service manager.
    bool RequireServiceManager = true;
    // Empty: the job file of the running program.
    QString JobFilePath;
    // Where the service's events and each run's result are written; may be null.
    ServiceJournal* Journal = nullptr;
    // Also receives every status text, progress report and outcome, on the
    // worker's thread: a foreground caller prints its status lines from it.
    CoreEvents* StatusLines = nullptr;
    // The service asks the update server once at start and replaces itself
    // with a newer signed version; the companion's daemon does not.
    bool CheckForUpdates = false;
    // The service waits for a job file it cannot read; the companion's daemon ends.
    bool WaitForJobFile = false;
};

// Started the way systemd starts a notify service: with a notification
// socket to report to and the invocation id it gives every start.
bool IsStartedByServiceManager();

// Needs a QCoreApplication and returns the process's exit status: 0 after a
// stop signal or a hand start; 1 when the job file cannot be read and is not
// waited for; UpdateRestartExitStatus after the program replaced itself with
// a new version. A job file waited for is journaled once and tried again
// every two seconds and at each reload.
int RunSyncService(const ServiceRunOptions& options);
