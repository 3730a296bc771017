#include "service/ServiceUpdates.h"

#include "service/ServiceJournal.h"
#include "update/ClientIdentity.h"
#include "update/CProcessRoutine.h"
#include "update/UpdateHandOver.h"
#include "update/PackVersion.h"
#include "update/UpdateSettings.h"
#include "update/UpdateTexts.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>

#include <unistd.h>

namespace {

// A packaged install (read-only under the unit's sandbox) updates through the package manager.
bool CanReplaceOwnProgram()
{
    return ::access(QFile::encodeName(QCoreApplication::applicationDirPath()).constData(), W_OK) == 0;
}

} // namespace

ServiceUpdates::ServiceUpdates(ServiceJournal* journal)
    : Journal(journal)
{
}

ServiceUpdates::~ServiceUpdates()
{
    if (Routine)
        Routine->Stop();
}

void ServiceUpdates::Start()
{
    const UpdateConfig config = UpdateSettings().Config();
    // Nobody sees what a service finds: a check is of use only where it can install it.
    if (config.CheckAddress().isEmpty() || config.PublicKey.isEmpty() || !CanReplaceOwnProgram())
        return;
    Routine = std::make_unique<CProcessRoutine>(this, config, UpdateHandOver::ReplaceOwnProgram);
    Routine->start();
    Routine->PostCheck(MakeClientIdentity(3, 1), false);
}

void ServiceUpdates::CheckAnswered(const UpdateCheckResult& result)
{
    // A silent check shows nothing; a newer version's download follows by itself.
    // A packaged install only records where the new version is.
    if (result.Result == UpdateCheckResult::Kind::NewerVersionAnnounced && Journal != nullptr)
        Journal->LogEvent(UpdateTexts::PackagedNewerVersion().arg(PackedVersionText(result.OfferedVersion), WhereToGet(result)));
}

void ServiceUpdates::DownloadFinished(const DownloadOutcome& outcome)
{
    if (outcome.Outcome != DownloadOutcome::Result::RestartToUpdate) {
        if (Journal != nullptr && outcome.Outcome != DownloadOutcome::Result::Cancelled)
            Journal->LogEvent(QStringLiteral("升级失败:") + outcome.Reason);
        return;
    }
    if (Journal != nullptr)
        Journal->LogEvent(QStringLiteral("已升级到版本 %1,服务重新启动").arg(PackedVersionText(outcome.FileVersion)));
    // On the service's own thread, which then stops the worker as at any stop.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(UpdateRestartExitStatus); },
        Qt::QueuedConnection);
}
