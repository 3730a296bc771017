#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

class ServiceJournal;

// Installs, enables and removes the system service through the systemd
// manager's D-Bus interface, so polkit can ask for an administrator's
// consent where the caller lacks the right. Blocking calls, one thread.
class SystemdServiceManager {
public:
    enum class Result {
        Done,
        ProgramPathUnavailable, // the program's own path is not known
        ProgramPathRefused,     // the manager would not run a program of that name
        ManagerUnavailable,     // no bus, or no systemd manager on it
        AccessDenied,           // the manager refused the call
        ConsentRefused,         // polkit's question was answered no
        ConsentTimedOut,        // nobody answered polkit's question in time
        AlreadyInstalled,
        UnitNotWritten,         // the unit file could not be written, or enabling it failed
        NotInstalled,
        StopRefused,            // the manager would not stop the running service
        RemoveFailed,           // disabling or deleting the unit failed after the stop
    };

    struct Options {
        QString BusAddress;  // empty: the system bus
        QString UnitFolder;  // empty: /etc/systemd/system
        QString ProgramPath; // empty: this program
        int StopPollMilliseconds = 1000;
        int StopPollLimit = 120;
        ServiceJournal* Journal = nullptr; // where a failed stop is recorded; may be null
        // Unset: asked unless this process is root, whom the manager never asks about.
        std::optional<bool> AskConsent;
        int ConsentTimeoutMilliseconds = 5 * 60 * 1000;
    };

    SystemdServiceManager();
    explicit SystemdServiceManager(Options options);
    ~SystemdServiceManager();
    SystemdServiceManager(const SystemdServiceManager&) = delete;
    SystemdServiceManager& operator=(const SystemdServiceManager&) = delete;

    // Enabled to start with the system. Any failure counts as not installed.
    bool IsInstalled();
    // Writes and enables the unit without starting it, after one question for
    // consent. Anything but Done leaves the system as it was.
    Result Install();
    // After one question for consent, stops the service, disables the unit
    // and deletes its file. Refused consent changes nothing; a stop that is
    // refused changes nothing; a stop that does not end in time is journaled
    // and the removal goes on.
    Result Remove();

private:
    enum class UnitFileState {
        Missing,
        Enabled,
        Other,
    };

    enum class CallError {
        None,
        AccessDenied,
        NoSuchUnit,  // no such unit loaded, or no such unit file
        Unavailable, // no bus or no manager
        Failed,
    };

    struct Reply {
        CallError Error = CallError::None;
        QVariantList Arguments;
    };

    static Result FailureResult(CallError error, Result otherwise);
    // One question for everything an install or a removal asks of the manager.
    Result AskConsent();
    // Calls that change the system may ask the user for consent.
    Reply CallManager(const QString& method, const QVariantList& arguments, bool changesSystem);
    Reply Call(QDBusMessage message, bool changesSystem);
    Result ReadUnitFileState(UnitFileState& state);
    QString UnitFilePath() const;
    bool WaitUntilStopped();

    Options Settings;
    QString ConnectionName; // of a private bus; empty for the system bus
    QDBusConnection Bus;
};
