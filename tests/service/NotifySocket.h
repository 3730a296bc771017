#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

// The datagram socket a service manager listens on for sd_notify reports.
class NotifySocket {
public:
    NotifySocket();
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool IsValid() const;
    // What NOTIFY_SOCKET names.
    QString Path() const;
    // The reports that have arrived, waiting up to timeoutMs for the first one.
    QList<QByteArray> Read(int timeoutMs);
    // Reads until a report holds the assignment, up to timeoutMs; every report read stays in All().
    bool WaitFor(const QByteArray& assignment, int timeoutMs);
    // Reads until a STATUS= report contains text, up to timeoutMs.
    bool WaitForStatusContaining(const QString& text, int timeoutMs);
    QList<QByteArray> All() const;
    QStringList Statuses() const;

private:
    QTemporaryDir Folder;
    int Socket = -1;
    QList<QByteArray> Received;
};
