#include "service/ServiceRunner.h"

#include "core/SyncCore.h"
#include "service/SdNotify.h"
#include "service/ServiceJournal.h"
#include "service/ServiceStatusEvents.h"
#include "service/ServiceUpdates.h"
#include "service/SignalNotifier.h"
#include "worker/JobRunLock.h"

#include <QCoreApplication>

namespace {

bool HasEnvironment(const char* name)
{
    return !qEnvironmentVariableIsEmpty(name);
}

} // namespace

bool IsStartedByServiceManager()
{
    return HasEnvironment("NOTIFY_SOCKET") && HasEnvironment("INVOCATION_ID");
}

int RunSyncService(const ServiceRunOptions& options)
{
    if (options.RequireServiceManager && !IsStartedByServiceManager())
        return 0;

    SdNotify notify(options.Journal);
    ServiceStatusEvents events(notify, options.Journal, options.StatusLines);
    SyncCore core(&events, options.JobFilePath);
    if (!core.Load()) {
        if (options.Journal != nullptr)
            options.Journal->LogEvent(core.ErrorString());
        notify.Status(core.ErrorString());
        return 1;
    }
    events.SetTable(&core.Table());
    JobRunLock::ShareSystemFolder();

    // Before the worker starts, so a stop that comes early is not lost.
    SignalNotifier signalNotifier;
    QObject::connect(&signalNotifier, &SignalNotifier::ReloadRequested, &core, [&core] { core.Reload(); });
    QObject::connect(&signalNotifier, &SignalNotifier::StopRequested, &core, [] { QCoreApplication::exit(0); });
    QObject::connect(&core, &SyncCore::JobsReloaded, &core, [&events] { events.ShowIdle(); });

    core.StartWorker();
    notify.Ready();
    events.ShowIdle();
    ServiceUpdates updates(options.Journal);
    if (options.CheckForUpdates)
        updates.Start();
    const int status = QCoreApplication::exec();

    notify.Stopping();
    core.StopWorker();
    // 0 after a stop signal; the restart status once a new version replaced the program.
    return status;
}
