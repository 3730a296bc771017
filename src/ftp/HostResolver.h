#pragma once

#include "ftp/Deadline.h"
#include "ftp/SocketAddress.h"

#include <QList>
#include <QString>

class CancelSignal;

// Resolves a host name to its IPv4 and IPv6 addresses, in the system's
// order. The system resolver cannot be interrupted, so a name lookup runs on
// a thread of its own that is abandoned when the deadline passes or the
// cancel signal is raised.
class HostResolver {
public:
    enum class Status { Ok, NotFound, TimedOut, Cancelled };

    static Status Resolve(const QString& host, quint16 port, const Deadline& deadline, const CancelSignal& cancel,
        QList<SocketAddress>* addresses);
};
