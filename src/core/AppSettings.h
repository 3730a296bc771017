#pragma once

#include "platform/ProgramName.h"

#include <QByteArray>
#include <QSettings>
#include <QString>

// The per-user settings of the program: organisation "Bellwick Inc", the
// program's name as application, everything in the section "Settings".
class AppSettings {
public:
    // An empty name means the running executable's name.
    explicit AppSettings(const QString& applicationName = {});

    bool Mini2Tray() const;
    void SetMini2Tray(bool on);
    // Stored as "1" or "0"; anything else reads as a decimal number.
    QString Mini2TrayText() const;

    // The main window's size and place as it last closed; empty at first.
    QByteArray WindowGeometry() const;
    void SetWindowGeometry(const QByteArray& geometry);

    QByteArray JobFileCodePage() const;
    QByteArray ServerCodePage() const;
    QString HelpPage() const;
    QString HomePage() const;
    QString UpdateServer() const;
    int ConnectTimeoutSeconds() const;
    int ReplyTimeoutSeconds() const;
    int TransferTimeoutSeconds() const;
    int ListingTimeoutSeconds() const;
    // No connection without TLS, whatever a job or a command asks; off unless set.
    bool RequireTLS() const;
    // How many connections a run opens to its server, 1 to 8; 1 moves one file at a time.
    int TransferConnections() const;
    // The speed limit of jobs that set none of their own: KiB/s, or a timetable (SpeedSchedule).
    QString SpeedLimit() const;

    QString FileName() const;

private:
    QString Text(const char* key, const char* defaultValue) const;
    int Seconds(const char* key, int defaultValue) const;

    mutable QSettings Store;
};
