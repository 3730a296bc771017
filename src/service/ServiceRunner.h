#pragma once

class ServiceJournal;

// Started the way systemd starts a notify service: with a notification
// socket to report to and the invocation id it gives every start.
bool IsStartedByServiceManager();

// The service's job schedule, reporting to systemd and to journal: it waits
// for a job file it cannot read, asks the update server once at start and
// replaces itself with a newer signed version. Needs a QCoreApplication and
// returns the process's exit status: 0 after a stop signal,
// UpdateRestartExitStatus after the program replaced itself with a new version.
int RunSyncService(ServiceJournal& journal);
