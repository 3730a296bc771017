#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// The stand-in systemd manager (systemd_manager_standin.py) on a private bus
// of its own, over the unit files of one folder. It ends with this object.
class SystemdManagerStandIn {
public:
    struct Options {
        QString UnitFolder;
        QStringList Enabled; // units enabled at the start
        QStringList Running; // units running (and loaded) at the start
        QStringList Loaded;  // units loaded at the start
        QStringList Denied;  // methods answered "access denied"
        bool RefuseStop = false;
        int StopPending = 0; // status queries that still see the unit stopping
        bool NeverStops = false;
        bool NoManager = false; // the bus alone, with nobody serving the manager's name
        QString Consent = QStringLiteral("grant"); // polkit's answer: "grant", "refuse" or "never"
        bool SystemdActionsOnly = false; // polkit knows none of the program's own actions
    };

    SystemdManagerStandIn() = default;
    ~SystemdManagerStandIn();
    SystemdManagerStandIn(const SystemdManagerStandIn&) = delete;
    SystemdManagerStandIn& operator=(const SystemdManagerStandIn&) = delete;

    bool Start(const Options& options);
    QString ErrorText() const;
    QString BusAddress() const;
    // The methods called so far, in order, as "Method [arguments as JSON]".
    QStringList Calls();
    QStringList CalledMethods();

private:
    void ReadCalls();

    std::unique_ptr<QProcess> Process;
    QString Address;
    QString Error;
    QStringList Received;
};
