/*
 * Installs, removes and queries the service's systemd unit through D-Bus calls to the manager.
 * Install and Remove both read the unit file's state first, then ask for consent, and only then
 * change anything. Every manager call goes through Call, which sorts D-Bus errors into a few kinds
 * that FailureResult turns into the caller's result. The calls block the calling thread, those
 * that change the system for up to five minutes each while a password question is open.
 */
#include "service/SystemdServiceManager.h"

#include "service/PolkitConsent.h"
#include "service/ServiceJournal.h"
#include "service/ServiceText.h"
#include "service/ServiceUnit.h"

#include <QCoreApplication>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QThread>
#include <QUuid>

#include <optional>
#include <unistd.h>


namespace {

const QString ManagerService = QStringLiteral("org.freedesktop.systemd1");
const QString ManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString ManagerInterface = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString UnitInterface = QStringLiteral("org.freedesktop.systemd1.Unit");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// Long enough for the user to answer polkit's password question.
constexpr int AuthorisedCallTimeoutMs = 5 * 60 * 1000;

// Ours, which the program's installation registers with polkit: it stands
// for the manager's actions that installing and removing the service need.
const QString ManageServiceAction = QStringLiteral("com.bellwick.tarnwell.manage-service");
// EnableUnitFiles and DisableUnitFiles fall under manage-unit-files, Reload under reload-daemon
// and StopUnit under manage-units.
const QStringList ManagerActions {QStringLiteral("org.freedesktop.systemd1.manage-unit-files"),
    QStringLiteral("org.freedesktop.systemd1.reload-daemon"), QStringLiteral("org.freedesktop.systemd1.manage-units")};

// Qt returns the existing connection for a name already in use, so each manager needs its own name
// to be able to close its connection alone.
QString NewConnectionName()
{
    return QStringLiteral("tarnwell-service-manager-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString UnitName()
{
    return QString::fromLatin1(ServiceUnit::UnitName);
}

// Without an address this is Qt's shared system bus connection, and connectionName is not used.
QDBusConnection OpenBus(const QString& address, const QString& connectionName)
{
    if (address.isEmpty())
        return QDBusConnection::systemBus();
    return QDBusConnection::connectToBus(address, connectionName);
}

// Keeps a file that cannot be opened (nullopt) apart from an empty one, which Install needs to
// decide between restoring and deleting.
std::optional<QByteArray> ReadFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves the
// earlier unit whole.
bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The manager reads the unit as root; nobody else may change what it runs.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    return file.write(bytes) == bytes.size() && file.commit();
}

} // namespace

SystemdServiceManager::SystemdServiceManager()
    : SystemdServiceManager(Options{})
{
}

// Members initialise in declaration order, so the class must declare Settings, ConnectionName and
// Bus in that order. An empty ConnectionName marks the shared system bus.
SystemdServiceManager::SystemdServiceManager(Options options)
    : Settings(std::move(options))
    , ConnectionName(Settings.BusAddress.isEmpty() ? QString() : NewConnectionName())
    , Bus(OpenBus(Settings.BusAddress, ConnectionName))
{
    if (Settings.UnitFolder.isEmpty())
        Settings.UnitFolder = QString::fromLatin1(ServiceUnit::DefaultUnitFolder);
    if (Settings.ProgramPath.isEmpty())
        Settings.ProgramPath = QCoreApplication::applicationFilePath();
}

SystemdServiceManager::~SystemdServiceManager()
{
    // Only a private connection is closed; other code in the process may be using the shared
    // system bus.
    if (!ConnectionName.isEmpty())
        QDBusConnection::disconnectFromBus(ConnectionName);
}

// A failed query also reads as not installed, as does a unit that is present but disabled.
bool SystemdServiceManager::IsInstalled()
{
    UnitFileState state = UnitFileState::Missing;
    return ReadUnitFileState(state) == Result::Done && state == UnitFileState::Enabled;
}

// Puts the unit file in place if needed, enables it and reloads the manager, undoing earlier steps
// when a later one fails. It does not start the unit.
SystemdServiceManager::Result SystemdServiceManager::Install()
{
    if (Settings.ProgramPath.isEmpty())
        return Result::ProgramPathUnavailable;
    if (!ServiceUnit::CanRun(Settings.ProgramPath))
        return Result::ProgramPathRefused;
    const QByteArray unitText = ServiceUnit::Text(Settings.ProgramPath).toUtf8();
    UnitFileState state = UnitFileState::Missing;
    if (const Result opened = ReadUnitFileState(state); opened != Result::Done)
        return opened;
    // Checked before consent, so a repeated install asks the user nothing.
    if (state == UnitFileState::Enabled)
        return Result::AlreadyInstalled;
    if (const Result consent = AskConsent(); consent != Result::Done)
        return consent;

    const QString path = UnitFilePath();
    const std::optional<QByteArray> previous = ReadFile(path);
    // A unit the manager already knows (the package's, or one an install put in
    // place) is enabled as it is: the program never rewrites it.
    const bool written = state == UnitFileState::Missing && previous != unitText;
    if (written && !WriteFile(path, unitText))
        return Result::UnitNotWritten;
    // Puts back the earlier bytes, or deletes the file if none could be read; a unit that this
    // call did not write is left alone.
    const auto undoWrite = [&] {
        if (!written)
            return;
        if (previous)
            WriteFile(path, *previous);
        else
            QFile::remove(path);
    };

    // The two flags are runtime and force: false, false makes the enablement last across reboots
    // and leaves conflicting links in place.
    const Reply enabled = CallManager(QStringLiteral("EnableUnitFiles"), {QStringList{UnitName()}, false, false}, true);
    if (enabled.Error != CallError::None) {
        undoWrite();
        return FailureResult(enabled.Error, Result::UnitNotWritten);
    }
    const Reply reloaded = CallManager(QStringLiteral("Reload"), {}, true);
    if (reloaded.Error != CallError::None) {
        // Undone in reverse order: the links go first, while the unit file they point to still
        // exists.
        CallManager(QStringLiteral("DisableUnitFiles"), {QStringList{UnitName()}, false}, true);
        undoWrite();
        return FailureResult(reloaded.Error, Result::UnitNotWritten);
    }
    return Result::Done;
}

// Stops, disables and then deletes the unit. Disabling comes before deleting, so a refusal there
// leaves the unit file in place and Remove can be run again.
SystemdServiceManager::Result SystemdServiceManager::Remove()
{
    UnitFileState state = UnitFileState::Missing;
    if (const Result opened = ReadUnitFileState(state); opened != Result::Done)
        return opened;
    if (state == UnitFileState::Missing)
        return Result::NotInstalled;
    if (const Result consent = AskConsent(); consent != Result::Done)
        return consent;

    const Reply stopped = CallManager(QStringLiteral("StopUnit"), {UnitName(), QStringLiteral("replace")}, true);
    // A unit the manager has not loaded is not running.
    if (stopped.Error != CallError::None && stopped.Error != CallError::NoSuchUnit) {
        // Only a stop that the manager itself failed is journaled; denied access or an unreachable
        // manager shows in the returned result.
        if (stopped.Error == CallError::Failed && Settings.Journal != nullptr)
            Settings.Journal->LogEvent(QString::fromUtf8(StopFailedText));
        return FailureResult(stopped.Error, Result::StopRefused);
    }
    // StopUnit answers once the job is queued, not when the service has ended, hence the wait.
    // Running out of time is journaled, but the removal goes on.
    if (stopped.Error == CallError::None && !WaitUntilStopped() && Settings.Journal != nullptr)
        Settings.Journal->LogEvent(QString::fromUtf8(StopFailedText));

    const Reply disabled = CallManager(QStringLiteral("DisableUnitFiles"), {QStringList{UnitName()}, false}, true);
    if (disabled.Error != CallError::None)
        return FailureResult(disabled.Error, Result::RemoveFailed);
    const QString path = UnitFilePath();
    // Deleting the file may take more rights than disabling the unit; one with
    // our own text (as the program's installation puts there) is harmless
    // disabled, and the next install needs only consent to enable it again.
    const bool ours = ReadFile(path) == ServiceUnit::Text(Settings.ProgramPath).toUtf8();
    // A file already gone counts as removed. One that cannot be deleted fails the removal only if
    // its bytes differ from our own text.
    if (QFile::exists(path) && !QFile::remove(path) && !ours)
        return Result::RemoveFailed;
    // Without a reload the manager keeps the deleted unit in memory until its next one; nothing starts it.
    CallManager(QStringLiteral("Reload"), {}, true);
    return Result::Done;
}

// Denied access and an unreachable manager mean the same in every step; for the other failures the
// caller supplies the result that fits its step.
SystemdServiceManager::Result SystemdServiceManager::FailureResult(CallError error, Result otherwise)
{
    switch (error) {
    case CallError::AccessDenied:
        return Result::AccessDenied;
    case CallError::Unavailable:
        return Result::ManagerUnavailable;
    case CallError::None:
        return Result::Done;
    case CallError::NoSuchUnit:
    case CallError::Failed:
        break;
    }
    return otherwise;
}

SystemdServiceManager::Result SystemdServiceManager::AskConsent()
{
    // An explicit setting decides; without one, root is not asked and any other user is.
    if (!Settings.AskConsent.value_or(::geteuid() != 0))
        return Result::Done;
    switch (PolkitConsent(Bus, Settings.ConsentTimeoutMilliseconds).Ask(ManageServiceAction, ManagerActions)) {
    case PolkitConsent::Answer::Granted:
        return Result::Done;
    case PolkitConsent::Answer::Refused:
        return Result::ConsentRefused;
    case PolkitConsent::Answer::TimedOut:
        return Result::ConsentTimedOut;
    case PolkitConsent::Answer::Unavailable:
        break;
    }
    // No answer from polkit is reported like an unreachable manager, so the caller stops before
    // changing anything.
    return Result::ManagerUnavailable;
}

SystemdServiceManager::Reply SystemdServiceManager::CallManager(const QString& method, const QVariantList& arguments, bool changesSystem)
{
    QDBusMessage message = QDBusMessage::createMethodCall(ManagerService, ManagerPath, ManagerInterface, method);
    message.setArguments(arguments);
    return Call(message, changesSystem);
}

// Sends one blocking call and classifies the reply. changesSystem lets polkit question the user
// and allows the long timeout; plain queries use Qt's default (-1) and cannot raise a question.
SystemdServiceManager::Reply SystemdServiceManager::Call(QDBusMessage message, bool changesSystem)
{
    if (!Bus.isConnected())
        return {CallError::Unavailable, {}};
    message.setInteractiveAuthorizationAllowed(changesSystem);
    const QDBusMessage reply = Bus.call(message, QDBus::Block, changesSystem ? AuthorisedCallTimeoutMs : -1);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return {CallError::None, reply.arguments()};

    const QString name = reply.errorName();
    if (name == QLatin1String("org.freedesktop.DBus.Error.AccessDenied")
        || name == QLatin1String("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"))
        return {CallError::AccessDenied, {}};
    // The manager reports a unit that is not loaded as NoSuchUnit and a missing unit file as
    // FileNotFound; callers treat both as absent.
    if (name == QLatin1String("org.freedesktop.systemd1.NoSuchUnit")
        || name == QLatin1String("org.freedesktop.DBus.Error.FileNotFound"))
        return {CallError::NoSuchUnit, {}};
    // These names mean that no usable answer came, timeouts included, so a change may still have
    // taken effect.
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
        || name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")
        || name == QLatin1String("org.freedesktop.DBus.Error.NoReply")
        || name == QLatin1String("org.freedesktop.DBus.Error.Disconnected")
        || name == QLatin1String("org.freedesktop.DBus.Error.NoServer")
        || name == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
        return {CallError::Unavailable, {}};
    return {CallError::Failed, {}};
}

// A missing unit is an answer, not a failure: it returns Done with Missing. On a real failure
// state keeps the caller's value.
SystemdServiceManager::Result SystemdServiceManager::ReadUnitFileState(UnitFileState& state)
{
    const Reply reply = CallManager(QStringLiteral("GetUnitFileState"), {UnitName()}, false);
    if (reply.Error == CallError::NoSuchUnit) {
        state = UnitFileState::Missing;
        return Result::Done;
    }
    if (reply.Error != CallError::None)
        return FailureResult(reply.Error, Result::ManagerUnavailable);
    const QString text = reply.Arguments.value(0).toString();
    // "disabled", "static" or "masked" all become Other, as does an empty reply; Install then
    // tries to enable the unit without writing its file.
    state = text == QLatin1String("enabled") || text == QLatin1String("enabled-runtime") ? UnitFileState::Enabled : UnitFileState::Other;
    return Result::Done;
}

QString SystemdServiceManager::UnitFilePath() const
{
    return QDir(Settings.UnitFolder).filePath(UnitName());
}

// Polls until the unit is down. A limit of 20 with 500 ms pauses waits about 10 seconds plus the
// calls' own time; a limit of 0 returns false without asking.
bool SystemdServiceManager::WaitUntilStopped()
{
    for (int poll = 0; poll < Settings.StopPollLimit; ++poll) {
        const Reply unit = CallManager(QStringLiteral("GetUnit"), {UnitName()}, false);
        // An inactive unit the manager has unloaded is stopped.
        if (unit.Error == CallError::NoSuchUnit)
            return true;
        if (unit.Error != CallError::None)
            return false;
        // Looked up again in each round, because the manager may unload the unit between polls.
        const QString unitPath = unit.Arguments.value(0).value<QDBusObjectPath>().path();
        QDBusMessage get = QDBusMessage::createMethodCall(ManagerService, unitPath, PropertiesInterface, QStringLiteral("Get"));
        get.setArguments({UnitInterface, QStringLiteral("ActiveState")});
        const Reply state = Call(get, false);
        if (state.Error != CallError::None)
            return false;
        const QString activeState = state.Arguments.value(0).value<QDBusVariant>().variant().toString();
        // "failed" counts as stopped too, since no process is left to wait for; states such as
        // "deactivating" lead to another poll.
        if (activeState == QLatin1String("inactive") || activeState == QLatin1String("failed"))
            return true;
        QThread::msleep(static_cast<unsigned long>(Settings.StopPollMilliseconds));
    }
    return false;
}
