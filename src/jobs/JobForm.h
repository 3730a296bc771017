#pragma once

#include "jobs/SyncJob.h"

#include <QString>

// What the job dialog collects before it stores a job, with the checks it
// makes on "OK". The command-line companion fills the same form.
struct JobForm {
    QString Host;
    QString User;
    QString Pass;
    quint16 Port = 21;
    QString RemoteLocation;
    QString LocalLocation;
    quint32 Hours = 0;
    quint32 Minutes = 5;
    bool Upload = false;
    bool Passive = false;
    bool IsFile = false;
    bool Enabled = false;
    // Filters and the job's own speed limit; checked with the rest.
    QStringList Exclude;
    QStringList Include;
    QString SpeedLimit;

    // The message that refuses the form, or empty when it may be stored.
    QString Check() const;
    // The job to store, its interval starting at now.
    SyncJob ToJob(qint64 now) const;

    static QString EmptyLocalLocationMessage();
    static QString RelativeLocalLocationMessage();
    static QString ZeroIntervalMessage();
};
