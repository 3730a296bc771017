#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <condition_variable>
#include <mutex>
#include <thread>

// The datagram socket a service manager listens on for sd_notify reports.
// Like the manager, it reads them as they come, on a thread of its own, so
// a reporting process never waits for a full socket.
class NotifySocket {
public:
    NotifySocket();
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool IsValid() const;
    // What NOTIFY_SOCKET names.
    QString Path() const;
    // The reports that arrived since the last call, waiting up to timeoutMs for one.
    QList<QByteArray> Read(int timeoutMs);
    // Reads until a report holds the assignment, up to timeoutMs.
    bool WaitFor(const QByteArray& assignment, int timeoutMs);
    // Reads until a STATUS= report contains text, up to timeoutMs.
    bool WaitForStatusContaining(const QString& text, int timeoutMs);
    // Every STATUS= text read so far.
    QStringList Statuses() const;

private:
    void Receive();

    QTemporaryDir Folder;
    int Socket = -1;
    int StopPipe[2] = {-1, -1};
    std::thread Reader;
    mutable std::mutex Lock;
    std::condition_variable Arrived;
    QList<QByteArray> Unread;
    QList<QByteArray> Taken;
};
