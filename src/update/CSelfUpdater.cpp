/*
 * Carries an update across two processes that use the same class. The old program hands over with
 * Launch; the new one reads its switches with ParseUpdateSwitches and, in ReplaceMode, goes
 * through WaitForOldProcess until that returns true, then CopyOverTarget, OpenTarget and
 * RemoveDownload. Own is the file of the process running this code and Target the old program's
 * path taken from the switch, so a filled Target marks the replacing side. ReplaceOwnProgram does
 * the exchange without a second process.
 */
#include "update/CSelfUpdater.h"

#include "platform/DecimalText.h"
#include "update/PrivateTempFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <limits>
#include <unistd.h>

namespace {

constexpr int MaxArguments = 20;
constexpr char OldPidVariable[] = "TARNWELL_OLD_PID";

QString RunningProgramPath()
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

} // namespace

// The path is read once and kept, because after a rename over the running file Linux shows the
// link with " (deleted)" appended.
CSelfUpdater::CSelfUpdater(QString ownPath)
    : Own(ownPath.isEmpty() ? RunningProgramPath() : std::move(ownPath))
{
}

bool CSelfUpdater::Launch(const QString& newFile)
{
    QProcess process;
    process.setProgram(newFile);
    process.setArguments({QStringLiteral("-u"), Own});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(OldPidVariable), QString::number(::getpid()));
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    if (Own.isEmpty()) {
        Launched = false;
        Error = QStringLiteral("the running program's own path is unknown");
        return false;
    }
    Launched = process.startDetached();
    Error = Launched ? QString() : process.errorString();
    return Launched;
}

CSelfUpdater::RunMode CSelfUpdater::ParseUpdateSwitches(const QStringList& arguments)
{
    const QStringList taken = arguments.mid(0, MaxArguments);
    if (taken.size() < 2)
        return NormalStart;
    const QString& first = taken.at(1);
    // A lone -u brings no path and falls through to a normal start. With the program, -u and
    // /opt/app/app there are three arguments, and the third becomes the target.
    if (first.compare(QLatin1String("-u"), Qt::CaseInsensitive) == 0 && taken.size() > 2) {
        Target = taken.at(2);
        OpenOldProcess();
        return ReplaceMode;
    }
    if (first.compare(QLatin1String("-r"), Qt::CaseInsensitive) == 0 && taken.size() == 2) {
        QThread::msleep(RestartDelayMs);
        OpenTarget();
        return EndNow;
    }
    return NormalStart;
}

void CSelfUpdater::OpenOldProcess()
{
    const qint64 pid = ReadDecimal(qEnvironmentVariable(OldPidVariable));
    // What the new program starts must not take the id for its own old process.
    qunsetenv(OldPidVariable);
    Old.Close();
    // The range is tested while the number is still 64 bits wide: with a 32-bit pid_t, 4294967297
    // would narrow to 1 and name another process.
    if (!Target.isEmpty() && pid > 0 && pid <= std::numeric_limits<pid_t>::max())
        Old.Open(pid_t(pid), Target);
}

bool CSelfUpdater::WaitForOldProcess()
{
    if (PollCount >= PollLimit)
        return true;
    ++PollCount;
    if (Old.HasEnded()) {
        Old.Close();
        return true;
    }
    // With a limit of 6, a process that keeps running gets false from five polls, and the sixth
    // goes on to the kill. Pacing the polls is up to the caller, since nothing here sleeps between
    // them.
    if (PollCount < PollLimit)
        return false;
    Old.Kill(KillWaitMs);
    Old.Close();
    return true;
}

ReplaceOutcome CSelfUpdater::CopyOverTarget()
{
    if (Target.isEmpty() || Own.isEmpty())
        return {ReplaceOutcome::Result::NothingToReplace, Target};
    const ReplaceOutcome outcome = ReplaceFileWith(Own, Target);
    Error = outcome.Reason;
    return outcome;
}

bool CSelfUpdater::OpenTarget(const QString& filePath)
{
    const QString path = filePath.isEmpty() ? Target : filePath;
    if (path.isEmpty())
        return false;
    QProcess process;
    // No arguments are set, so the started program sees no -u and does not begin another
    // replacement.
    process.setProgram(path);
    process.setStandardInputFile(QProcess::nullDevice());
    const bool started = process.startDetached();
    Error = started ? QString() : process.errorString();
    return started;
}

void CSelfUpdater::RemoveDownload()
{
    // Without a target this is an ordinary start and Own is the installed program, which must
    // stay.
    if (!Target.isEmpty())
        PrivateTempFolder::RemoveDownloaded(Own);
}

ReplaceOutcome CSelfUpdater::ReplaceOwnProgram(const QString& newFile)
{
    // The roles are the reverse of CopyOverTarget: here Own is the file being replaced. The
    // running process keeps executing the old contents until it is started again.
    const ReplaceOutcome outcome = ReplaceFileWith(newFile, Own);
    Error = outcome.Reason;
    return outcome;
}

void CSelfUpdater::SetPollLimit(int polls)
{
    PollLimit = polls;
}

QString CSelfUpdater::TargetPath() const
{
    return Target;
}

QString CSelfUpdater::OwnPath() const
{
    return Own;
}

bool CSelfUpdater::LaunchResult() const
{
    return Launched;
}

bool CSelfUpdater::HoldsOldProcess() const
{
    return Old.IsOpen();
}

QString CSelfUpdater::LastError() const
{
    return Error;
}
