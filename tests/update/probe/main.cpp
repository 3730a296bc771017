// tarnwell-update-probe: the program the update tests download, launch and
// replace. It appends what it was started with to $TARNWELL_PROBE_LOG and
// then does what its environment asks:
//   TARNWELL_PROBE_LINGER_MS   stay running that long (an old program that does not end)
//   TARNWELL_PROBE_REPLACE=1   with "-u PATH": replace mode, polling at most TARNWELL_PROBE_POLL_LIMIT times
//   TARNWELL_PROBE_SERVICE_SERVER, TARNWELL_PROBE_PUBLIC_KEY: one silent check as a service would run it,
//                              exiting with the restart status when the program file was replaced

#include "update/CProcessRoutine.h"
#include "update/CSelfUpdater.h"
#include "update/ReplaceRun.h"
#include "update/UpdateEvents.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <future>

namespace {

constexpr int NotReplacedStatus = 1;
constexpr int NoUpdateStatus = 3;
constexpr int ServiceTimeoutMs = 10000;

void Record(const QJsonObject& entry)
{
    const QString path = qEnvironmentVariable("TARNWELL_PROBE_LOG");
    QFile log(path);
    if (path.isEmpty() || !log.open(QIODevice::Append))
        return;
    log.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
}

int ReplaceMode(QCoreApplication& app)
{
    CSelfUpdater updater;
    const int limit = qEnvironmentVariableIntValue("TARNWELL_PROBE_POLL_LIMIT");
    if (limit > 0)
        updater.SetPollLimit(limit);
    if (updater.ParseUpdateSwitches(app.arguments()) != CSelfUpdater::ReplaceMode)
        return NotReplacedStatus;
    Record({{QStringLiteral("holds_old_process"), updater.HoldsOldProcess()}});
    ReplaceRun run(updater);
    int status = NotReplacedStatus;
    QObject::connect(&run, &ReplaceRun::Finished, &app, [&](const ReplaceOutcome& outcome, bool started) {
        Record({{QStringLiteral("replaced"), outcome.Replaced()}, {QStringLiteral("result"), int(outcome.Outcome)},
            {QStringLiteral("reason"), outcome.Reason}, {QStringLiteral("target_started"), started}});
        status = outcome.Replaced() ? 0 : NotReplacedStatus;
        app.quit();
    });
    run.Start();
    app.exec();
    return status;
}

// Tells the main thread how the check ended; it waits without an event loop of its own.
class ServiceEvents : public UpdateEvents {
public:
    void CheckAnswered(const UpdateCheckResult& result) override
    {
        if (result.Result != UpdateCheckResult::Kind::NewerVersion)
            Finish(NoUpdateStatus);
    }
    void DownloadFinished(const DownloadOutcome& outcome) override
    {
        Record({{QStringLiteral("download"), int(outcome.Outcome)}, {QStringLiteral("reason"), outcome.Reason}});
        Finish(outcome.Outcome == DownloadOutcome::Result::RestartToUpdate ? UpdateRestartExitStatus : NoUpdateStatus);
    }

    std::future<int> Status() { return Finished.get_future(); }

private:
    void Finish(int status) { Finished.set_value(status); }

    std::promise<int> Finished;
};

int ServiceMode()
{
    UpdateConfig config;
    config.Server = qEnvironmentVariable("TARNWELL_PROBE_SERVICE_SERVER");
    config.PublicKey = QByteArray::fromBase64(qgetenv("TARNWELL_PROBE_PUBLIC_KEY"));
    config.TimeoutMs = ServiceTimeoutMs;
    ServiceEvents events;
    std::future<int> status = events.Status();
    CProcessRoutine routine(&events, config, UpdateHandOver::ReplaceOwnProgram);
    routine.start();
    routine.PostCheck(MakeClientIdentity(3, 1), false);
    if (status.wait_for(std::chrono::milliseconds(3 * ServiceTimeoutMs)) != std::future_status::ready)
        return NoUpdateStatus;
    return status.get();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Record({{QStringLiteral("program"), QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))},
        {QStringLiteral("args"), QJsonArray::fromStringList(app.arguments().mid(1))},
        {QStringLiteral("old_pid"), qEnvironmentVariable("TARNWELL_OLD_PID")}});
    const int lingerMs = qEnvironmentVariableIntValue("TARNWELL_PROBE_LINGER_MS");
    if (lingerMs > 0) {
        QThread::msleep(lingerMs);
        return 0;
    }
    if (qEnvironmentVariableIsSet("TARNWELL_PROBE_SERVICE_SERVER"))
        return ServiceMode();
    if (qEnvironmentVariableIntValue("TARNWELL_PROBE_REPLACE") == 1)
        return ReplaceMode(app);
    return 0;
}
