#pragma once

#include "core/CoreEvents.h"
#include "core/RunHistory.h"

#include <QHash>

#include <mutex>

class JobTable;

// Stands between the runs and whoever follows them: each run's start, the
// bytes it moved and its outcome become one record of the history, then the
// news goes on unchanged.
class RunHistoryWriter : public CoreEvents {
public:
    RunHistoryWriter(RunHistory& history, const JobTable& table, RunEvents* forward);

    void RunStarted(int slot) override;
    void StatusPosted(int slot, const QString& text) override;
    void TransferProgress(int slot, const QString& name, qint64 done, qint64 total) override;
    void WouldTransfer(int slot, const QString& path, const QString& reason) override;
    void RunFinished(int slot, const RunOutcome& outcome) override;

private:
    struct Running {
        RunRecord Record;
        // Files whose progress has not reached their size yet: the furthest
        // each got. A finished file goes into Record.Bytes, so this holds
        // only the files under way and those that failed part way.
        QHash<QString, qint64> Unfinished;
    };

    RunHistory& History;
    const JobTable& Table;
    RunEvents* Forward;
    std::mutex Lock;
    QHash<int, Running> Runs;
};
