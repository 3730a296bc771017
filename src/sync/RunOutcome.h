#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// How a run of one job ended. Everything that reports a run (the job's
// status text, the companion's exit status, the window, the service's
// journal) reads this value, never a display string.
enum class RunOutcomeKind {
    NothingToDo,
    Synced,
    LoginFailed,
    NetworkError,
    PasswordUnreadable,
    Stopped,
    // A full server, or a full local disk, ended the run after the file it refused.
    ServerFull,
    LocalDiskFull,
};

// A file or folder that did not arrive, and why.
struct FailedTransfer {
    QString Path;
    QString Reason;
};

struct RunOutcome {
    RunOutcomeKind Kind = RunOutcomeKind::NothingToDo;
    // Files fetched, or files sent; in a dry run, files that would be.
    qint32 SyncedCount = 0;
    QList<FailedTransfer> Failures;
    // The login failure's text, as the client gave it.
    QString Detail;
    // Remote folders below which the walk stopped, as they list what a
    // folder above them lists: a link back up that the server shows as a
    // plain folder. Their own files were synced.
    QStringList CutLoops;

    bool HasFailures() const { return !Failures.isEmpty(); }
    // Every file arrived: nothing to do, or everything synced.
    bool Succeeded() const
    {
        return (Kind == RunOutcomeKind::NothingToDo || Kind == RunOutcomeKind::Synced) && !HasFailures();
    }
};

// The one-line result the job's status cell shows for an outcome.
QString RunOutcomeText(const RunOutcome& outcome);
