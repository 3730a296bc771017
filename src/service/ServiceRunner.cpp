#include "service/ServiceRunner.h"

#include "core/SyncCore.h"
#include "service/SdNotify.h"
#include "service/ServiceJournal.h"
#include "service/ServiceStatusEvents.h"
#include "service/ServiceUpdates.h"
#include "service/SignalNotifier.h"
#include "worker/JobRunLock.h"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>

namespace {

constexpr int JobFileRetryMilliseconds = 2000;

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
    // Before the worker starts, so a stop that comes early is not lost.
    SignalNotifier signalNotifier;
    QObject::connect(&signalNotifier, &SignalNotifier::StopRequested, &core, [] { QCoreApplication::exit(0); });

    ServiceUpdates updates(options.Journal);
    bool loaded = false;
    QTimer retry;
    retry.setInterval(JobFileRetryMilliseconds);
    const auto startJobs = [&] {
        loaded = true;
        retry.stop();
        events.SetTable(&core.Table());
        JobRunLock::ShareSystemFolder();
        QObject::connect(&core, &SyncCore::JobsReloaded, &core, [&events] { events.ShowIdle(); });
        core.StartWorker();
        events.ShowIdle();
        if (options.CheckForUpdates)
            updates.Start();
    };
    const auto takeUpWaitedFile = [&] {
        if (!core.Load())
            return;
        if (options.Journal != nullptr)
            options.Journal->LogEvent(QStringLiteral("任务文件已可读取：") + core.JobFilePath());
        startJobs();
    };
    // Done before the answer, so that "systemctl reload" returns with the jobs taken in.
    QObject::connect(&signalNotifier, &SignalNotifier::ReloadRequested, &core, [&](const QList<pid_t>& requesters) {
        notify.Reloading();
        if (loaded)
            core.Reload();
        else
            takeUpWaitedFile();
        notify.Ready();
        for (const pid_t requester : requesters)
            ::kill(requester, SIGUSR1);
    });

    if (core.Load()) {
        startJobs();
    } else if (!options.WaitForJobFile) {
        if (options.Journal != nullptr)
            options.Journal->LogEvent(core.ErrorString());
        return 1;
    } else {
        // Restarting could not make the file readable: say why once, and take it up as soon as it is.
        const QString waiting = core.ErrorString() + QStringLiteral("；等待任务文件可以读取");
        if (options.Journal != nullptr)
            options.Journal->LogEvent(waiting);
        notify.Status(waiting);
        QObject::connect(&retry, &QTimer::timeout, &core, takeUpWaitedFile);
        retry.start();
    }
    notify.Ready();
    const int status = QCoreApplication::exec();

    notify.Stopping();
    core.StopWorker();
    // 0 after a stop signal; the restart status once a new version replaced the program.
    return status;
}
