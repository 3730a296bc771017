#pragma once

#include "core/RunRecord.h"
#include "jobs/SyncJob.h"

#include <QList>
#include <QString>

// The runs of every job, in a file beside the job file that the window, the
// companion and the service all append to. Each record is one line, written
// whole and synced; a line cut short by a crash is skipped, the lines before
// it stay as they were. Only the last MaxRunsPerJob runs of a job are kept.
class RunHistory {
public:
    static constexpr int MaxRunsPerJob = 100;

    explicit RunHistory(QString jobFilePath);

    // The history of that job file: its name with ".history" for the extension.
    static QString HistoryPathFor(const QString& jobFilePath);
    QString Path() const;

    // Appends one run; false, with ErrorString, when the file cannot be written.
    bool Append(const RunRecord& record);
    // The runs of one job, newest first.
    QList<RunRecord> Runs(const SyncJob& job) const;
    // Every job's runs, oldest first, as the file holds them.
    QList<RunRecord> AllRuns() const;
    QString ErrorString() const;

    static bool IsOfJob(const RunRecord& record, const SyncJob& job);
    // The outcome's kind as the file and the companion write it: "synced", "network-error", ...
    static QString KindName(RunOutcomeKind kind);

private:
    QString JobFile;
    QString File;
    QString Error;
};
