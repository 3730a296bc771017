/*
 * Waits for a process already told to start, first until it runs and then for its first whole
 * line, and takes the port from that line.
 */
#include "support/ReadyLine.h"

#include <QDeadlineTimer>
#include <QProcess>

quint16 AwaitReadyPort(QProcess& process, int timeoutMs, QString* error)
{
    if (!process.waitForStarted(timeoutMs)) {
        *error = process.errorString();
        return 0;
    }
    // The clock starts afresh here, so a call can last about twice timeoutMs.
    const QDeadlineTimer deadline(timeoutMs);
    while (!process.canReadLine()) {
        if (process.state() != QProcess::Running || deadline.hasExpired()) {
            *error = QStringLiteral("no READY line");
            return 0;
        }
        process.waitForReadyRead(int(deadline.remainingTime()));
    }
    const QByteArray line = process.readLine().trimmed();
    bool ok = false;
    // Without the prefix ok stays false, so the line is refused below.
    const uint port = line.startsWith("READY ") ? line.mid(6).toUInt(&ok) : 0;
    if (!ok || port == 0 || port > 65535) {
        *error = QStringLiteral("unexpected first line: ") + QString::fromUtf8(line);
        return 0;
    }
    return quint16(port);
}
