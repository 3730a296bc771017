#pragma once

#include <QString>

class QProcess;

// Waits for a test server's first line, "READY <port>", and gives the port;
// 0 with the reason in *error when it does not come or says something else.
quint16 AwaitReadyPort(QProcess& process, int timeoutMs, QString* error);
