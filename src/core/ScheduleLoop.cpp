#include "core/ScheduleLoop.h"

#include "core/ScheduleHooks.h"
#include "core/SignalNotifier.h"
#include "core/SyncCore.h"
#include "worker/JobRunLock.h"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>

namespace {

constexpr int JobFileRetryMilliseconds = 2000;

} // namespace

int RunScheduleLoop(ScheduleHooks& hooks, const ScheduleLoopOptions& options)
{
    SyncCore core(&hooks.RunEvents(), options.JobFilePath);
    // Before the worker starts, so a stop that comes early is not lost.
    SignalNotifier signalNotifier;
    QObject::connect(&signalNotifier, &SignalNotifier::StopRequested, &core, [] { QCoreApplication::exit(0); });

    bool loaded = false;
    QTimer retry;
    retry.setInterval(JobFileRetryMilliseconds);
    const auto startJobs = [&] {
        loaded = true;
        retry.stop();
        hooks.JobsLoaded(core.Table());
        core.FollowJobFile();
        JobRunLock::ShareSystemFolder();
        QObject::connect(&core, &SyncCore::JobsReloaded, &core, [&hooks] { hooks.Idle(); });
        core.StartWorker();
        hooks.Idle();
        hooks.Started();
    };
    const auto takeUpWaitedFile = [&] {
        if (!core.Load())
            return;
        hooks.Event(QStringLiteral("任务文件已可读取：") + core.JobFilePath());
        startJobs();
    };
    // Done before the answer, so that "systemctl reload" returns with the jobs taken in.
    QObject::connect(&signalNotifier, &SignalNotifier::ReloadRequested, &core, [&](const QList<pid_t>& requesters) {
        hooks.Reloading();
        if (loaded)
            core.Reload();
        else
            takeUpWaitedFile();
        hooks.Ready();
        for (const pid_t requester : requesters)
            ::kill(requester, SIGUSR1);
    });

    if (core.Load()) {
        startJobs();
    } else if (!options.WaitForJobFile) {
        hooks.Event(core.ErrorString());
        return 1;
    } else {
        // Restarting could not make the file readable: say why once, and take it up as soon as it is.
        const QString waiting = core.ErrorString() + QStringLiteral("；等待任务文件可以读取");
        hooks.Event(waiting);
        hooks.Waiting(waiting);
        QObject::connect(&retry, &QTimer::timeout, &core, takeUpWaitedFile);
        retry.start();
    }
    hooks.Ready();
    const int status = QCoreApplication::exec();

    hooks.Stopping();
    core.StopWorker();
    return status;
}
