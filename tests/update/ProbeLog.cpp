/*
 * Reads a log of JSON objects and polls it until one holds a wanted key, reading the file afresh
 * on each round.
 */
#include "ProbeLog.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

namespace ProbeLog {

QList<QJsonObject> Read(const QString& path)
{
    QList<QJsonObject> entries;
    QFile log(path);
    // A log not written yet counts as empty, so WaitFor goes on polling.
    if (!log.open(QIODevice::ReadOnly))
        return entries;
    while (!log.atEnd()) {
        const QByteArray line = log.readLine().trimmed();
        if (!line.isEmpty())
            entries.append(QJsonDocument::fromJson(line).object());
    }
    return entries;
}

QJsonObject WaitFor(const QString& path, const QString& key, int waitMs)
{
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        for (const QJsonObject& entry : Read(path)) {
            if (entry.contains(key))
                return entry;
        }
        // Tested after the read, so even waitMs 0 looks once.
        if (deadline.hasExpired())
            return {};
        QThread::msleep(20);
    }
}

} // namespace ProbeLog
