#pragma once

// Exit statuses of tarnwell-sync.
enum ExitStatus : int {
    ExitOk = 0,
    ExitFailed = 1,    // a run, a connection or a job operation failed
    ExitJobFile = 2,   // the job file could not be read or written
    ExitUsage = 64,    // a bad argument
};
