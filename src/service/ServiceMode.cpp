#include "service/ServiceMode.h"

#include "service/ServiceRunner.h"
#include "service/SystemdJournal.h"

#include <QCoreApplication>

int RunServiceMode(int argc, char* argv[])
{
    SystemdJournal journal;
    return RunServiceMode(argc, argv, journal);
}

int RunServiceMode(int argc, char* argv[], ServiceJournal& journal)
{
    // A hand start leaves before anything is set up: no message, no journal entry.
    if (!IsStartedByServiceManager())
        return 0;
    QCoreApplication application(argc, argv);
    ServiceRunOptions options;
    options.Journal = &journal;
    return RunSyncService(options);
}
