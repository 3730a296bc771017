#include "service/NotifySocket.h"

#include <QDeadlineTimer>
#include <QFile>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

NotifySocket::NotifySocket()
{
    if (!Folder.isValid())
        return;
    const QByteArray path = QFile::encodeName(Path());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= qsizetype(sizeof address.sun_path))
        return;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    Socket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (Socket >= 0 && bind(Socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(Socket);
        Socket = -1;
    }
}

NotifySocket::~NotifySocket()
{
    if (Socket >= 0)
        close(Socket);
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
    QList<QByteArray> reports;
    pollfd wait{Socket, POLLIN, 0};
    int waitMs = timeoutMs;
    while (Socket >= 0 && poll(&wait, 1, waitMs) > 0) {
        char buffer[4096];
        const ssize_t size = recv(Socket, buffer, sizeof buffer, 0);
        if (size < 0)
            break;
        reports << QByteArray(buffer, size);
        waitMs = 0;
    }
    Received << reports;
    return reports;
}

bool NotifySocket::WaitFor(const QByteArray& assignment, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    do {
        for (const QByteArray& report : Read(int(deadline.remainingTime()))) {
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
            if (report.startsWith("STATUS=") && QString::fromUtf8(report.mid(7)).contains(text))
                return true;
        }
    } while (!deadline.hasExpired());
    return false;
}

QList<QByteArray> NotifySocket::All() const
{
    return Received;
}

QStringList NotifySocket::Statuses() const
{
    QStringList statuses;
    for (const QByteArray& report : Received) {
        if (report.startsWith("STATUS="))
            statuses << QString::fromUtf8(report.mid(7));
    }
    return statuses;
}
