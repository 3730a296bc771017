#pragma once

#include "update/FileReplacement.h"
#include "update/OldProcess.h"

#include <QString>
#include <QStringList>

// The hand-over from the old program to the new one. The old program starts
// the new file with "-u" and its own path, and the old process id in
// TARNWELL_OLD_PID. The new program waits for the old one to end (ending it
// after PollLimit polls), renames a copy of itself over the old file and
// starts the program there.
class CSelfUpdater {
public:
    enum RunMode {
        EndNow = 0, // the restart step has run
        NormalStart = 1,
        ReplaceMode = 2, // TargetPath is set: wait, copy, open
    };

    static constexpr int DefaultPollLimit = 6;
    static constexpr int RestartDelayMs = 3000;
    static constexpr int KillWaitMs = 5000;

    // An empty path means the running program's file.
    explicit CSelfUpdater(QString ownPath = {});

    // Starts newFile with "-u" and OwnPath; keeps the result in LaunchResult.
    bool Launch(const QString& newFile);

    // The arguments as the program got them, its own path first.
    RunMode ParseUpdateSwitches(const QStringList& arguments);
    // Takes the old process id from TARNWELL_OLD_PID (and removes it from the
    // environment); holds the process only when it is the old program.
    void OpenOldProcess();
    // One poll: true when the old process has ended, has been ended at the
    // last allowed poll, or was never held.
    bool WaitForOldProcess();
    // Puts a copy of OwnPath in TargetPath's place.
    ReplaceOutcome CopyOverTarget();
    // Starts filePath (TargetPath when empty) as an ordinary program; false when nothing started.
    bool OpenTarget(const QString& filePath = {});
    // In replace mode, once the copy is done: the downloaded program (this
    // one) and its private download folder go, for nothing runs from them again.
    void RemoveDownload();
    // Where the program cannot hand over to a second process (a service):
    // puts a copy of the verified newFile in OwnPath's place.
    ReplaceOutcome ReplaceOwnProgram(const QString& newFile);

    void SetPollLimit(int polls);

    QString TargetPath() const;
    QString OwnPath() const;
    bool LaunchResult() const;
    bool HoldsOldProcess() const;
    QString LastError() const;

private:
    QString Target;
    QString Own;
    OldProcess Old;
    bool Launched = false;
    int PollCount = 0;
    int PollLimit = DefaultPollLimit;
    QString Error;
};
