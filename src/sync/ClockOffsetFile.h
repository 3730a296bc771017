#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// The clock offsets that uploads measured, one per server, kept in a small
// file beside the job file: a run that sends nothing compares by the offset
// its job's last run measured. No path: nothing is kept.
class ClockOffsetFile {
public:
    explicit ClockOffsetFile(QString path);

    std::optional<qint64> Read(const QString& host, quint16 port) const;
    // Saves only a change.
    void Write(const QString& host, quint16 port, qint64 seconds) const;

private:
    const QString Path;
};
