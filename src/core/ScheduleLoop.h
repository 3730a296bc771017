#pragma once

#include <QString>

class ScheduleHooks;

struct ScheduleLoopOptions {
    // Empty: the job file of the running program.
    QString JobFilePath;
    // The service waits for a job file it cannot read; the companion's daemon ends.
    bool WaitForJobFile = false;
};

// Runs the job schedule without a window until SIGTERM or SIGINT; SIGHUP
// takes in the job file again and answers whoever asked through
// RequestReload once it has. Needs a QCoreApplication and returns the
// process's exit status: 0 after a stop signal; 1 when the job file cannot
// be read and is not waited for; whatever QCoreApplication::exit was given
// otherwise. A job file waited for is told once and tried again every two
// seconds and at each reload.
int RunScheduleLoop(ScheduleHooks& hooks, const ScheduleLoopOptions& options);
