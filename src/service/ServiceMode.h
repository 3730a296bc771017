#pragma once

class ServiceJournal;

// "tarnwell ... -service": the system service. Runs the job schedule on a
// QCoreApplication, with no display, until systemd stops it; a hand start
// outside the service manager ends at once, saying how to enable the service.
// Returns the exit status.
int RunServiceMode(int argc, char* argv[]);
// The same, with the journal entries going to journal instead of the system journal.
int RunServiceMode(int argc, char* argv[], ServiceJournal& journal);
