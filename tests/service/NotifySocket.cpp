/*
 * Receives datagrams on a Unix socket in a temporary folder and lets a test wait for particular
 * ones. A reader thread appends each datagram to Unread under Lock; Read moves them to Taken, and
 * both wait methods go through Read. A report is therefore waited on once, while Statuses can
 * still list it afterwards.
 */
#include "service/NotifySocket.h"

#include <QDeadlineTimer>
#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

NotifySocket::NotifySocket()
{
    if (!Folder.isValid() || pipe2(StopPipe, O_CLOEXEC) != 0)
        return;
    const QByteArray path = QFile::encodeName(Path());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that exactly fills sun_path is refused too, which leaves a zero byte from the
    // initializer as terminator.
    if (path.size() >= qsizetype(sizeof address.sun_path))
        return;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    Socket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (Socket >= 0 && bind(Socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(Socket);
        Socket = -1;
    }
    if (Socket >= 0)
        Reader = std::thread([this] { Receive(); });
}

NotifySocket::~NotifySocket()
{
    // The byte wakes the reader out of its endless poll; the descriptors are closed only after the
    // join, because the thread still uses them.
    if (Reader.joinable()) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = write(StopPipe[1], &byte, 1);
        Reader.join();
    }
    for (const int descriptor : {Socket, StopPipe[0], StopPipe[1]}) {
        if (descriptor >= 0)
            close(descriptor);
    }
}

void NotifySocket::Receive()
{
    pollfd waits[2] = {{Socket, POLLIN, 0}, {StopPipe[0], POLLIN, 0}};
    // The stop pipe is checked before recv, so datagrams still queued at shutdown are left unread.
    while (poll(waits, 2, -1) > 0 && (waits[1].revents & POLLIN) == 0) {
        char buffer[4096];
        const ssize_t size = recv(Socket, buffer, sizeof buffer, 0);
        if (size < 0)
            continue;
        std::lock_guard locker(Lock);
        Unread << QByteArray(buffer, size);
        Arrived.notify_all();
    }
}

bool NotifySocket::IsValid() const
{
    return Socket >= 0;
}

QString NotifySocket::Path() const
{
    return Folder.filePath(QStringLiteral("notify"));
}

QList<QByteArray> NotifySocket::Read(int timeoutMs)
{
    std::unique_lock locker(Lock);
    // On timeout the list is simply empty.
    Arrived.wait_for(locker, std::chrono::milliseconds(timeoutMs), [this] { return !Unread.isEmpty(); });
    QList<QByteArray> reports;
    reports.swap(Unread);
    Taken << reports;
    return reports;
}

bool NotifySocket::WaitFor(const QByteArray& assignment, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // The body runs before the deadline is checked, so a timeout of 0 still examines what has
    // already arrived.
    do {
        for (const QByteArray& report : Read(int(deadline.remainingTime()))) {
            // Matches a whole line: "READY=1" is found in "READY=1\nSTATUS=up" but not in
            // "READY=10".
            if (report.split('\n').contains(assignment))
                return true;
        }
    } while (!deadline.hasExpired());
    return false;
}

bool NotifySocket::WaitForStatusContaining(const QString& text, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    do {
        for (const QByteArray& report : Read(int(deadline.remainingTime()))) {
            // The prefix is 7 bytes and must open the report, so a status on a later line is not
            // seen.
            if (report.startsWith("STATUS=") && QString::fromUtf8(report.mid(7)).contains(text))
                return true;
        }
    } while (!deadline.hasExpired());
    return false;
}

QStringList NotifySocket::Statuses() const
{
    std::lock_guard locker(Lock);
    QStringList statuses;
    // Reports still in Unread are not included until a Read has taken them.
    for (const QByteArray& report : Taken) {
        if (report.startsWith("STATUS="))
            statuses << QString::fromUtf8(report.mid(7));
    }
    return statuses;
}
