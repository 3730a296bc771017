#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// What the probe programs wrote to their log ($TARNWELL_PROBE_LOG), one object a line.
namespace ProbeLog {

QList<QJsonObject> Read(const QString& path);
// Waits (at most waitMs) until an entry holds key; the entry, or an empty object.
QJsonObject WaitFor(const QString& path, const QString& key, int waitMs = 15000);

} // namespace ProbeLog
