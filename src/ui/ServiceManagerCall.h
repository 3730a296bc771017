#pragma once

#include "service/SystemdServiceManager.h"

#include <QObject>

#include <memory>

class QThread;

// Asks the systemd manager on a thread of its own, since a call may wait
// while polkit asks the user for a password, and hands the answer back to
// the thread that asked. One call at a time.
class ServiceManagerCall : public QObject {
    Q_OBJECT

public:
    explicit ServiceManagerCall(SystemdServiceManager::Options options, QObject* parent = nullptr);
    // Waits for a call still under way.
    ~ServiceManagerCall() override;

    // The system bus, the system's unit folder, this program, the system journal.
    static SystemdServiceManager::Options SystemManager();

    // Each starts one call; false while another has not answered yet.
    bool AskInstalled();
    bool Install();
    bool Remove();
    bool Running() const;

signals:
    void InstalledKnown(bool installed);
    void Installed(SystemdServiceManager::Result result);
    void Removed(SystemdServiceManager::Result result);

private:
    enum class Operation {
        AskInstalled,
        Install,
        Remove,
    };

    bool Start(Operation operation);
    void Deliver(Operation operation, SystemdServiceManager::Result result, bool installed);

    SystemdServiceManager::Options Settings;
    std::unique_ptr<QThread> Thread;
    bool Pending = false;
};
