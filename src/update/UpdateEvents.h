#pragma once

#include "update/DownloadOutcome.h"
#include "update/UpdateCheckResult.h"

// The news of the update thread, for whoever shows it. Called on the update
// thread: a window posts it on to its own thread, a service journals it.
// The update thread goes on at once; it never waits for a dialog.
class UpdateEvents {
public:
    virtual ~UpdateEvents() = default;

    // Every check ends here. NewerVersion: the download follows at once (the
    // update dialog opens); UpToDate, ServerUnreachable and ChecksOff come
    // only from a check the user asked for.
    virtual void CheckAnswered(const UpdateCheckResult& result) = 0;
    // Bytes received so far and the announced length (0 when none).
    virtual void DownloadProgress(qint64 received, qint64 total)
    {
        Q_UNUSED(received);
        Q_UNUSED(total);
    }
    // Launched: the program exits now (the main window's exit command).
    // RestartToUpdate: the service exits with UpdateRestartExitStatus.
    virtual void DownloadFinished(const DownloadOutcome& outcome) = 0;
};
