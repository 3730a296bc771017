#pragma once

#include "update/UpdateEvents.h"

#include <memory>

class CProcessRoutine;
class ServiceJournal;

// The service's update thread: one silent check at start, where an update
// could be used (a server, a publisher's key, a program file it may
// replace). A newer, rightly
// signed version is put in place of the service's own program file; the
// service then journals it and ends with the status its unit restarts on,
// so the new version runs the jobs within seconds.
class ServiceUpdates : public UpdateEvents {
public:
    explicit ServiceUpdates(ServiceJournal* journal);
    ~ServiceUpdates() override;
    ServiceUpdates(const ServiceUpdates&) = delete;
    ServiceUpdates& operator=(const ServiceUpdates&) = delete;

    void Start();

    void CheckAnswered(const UpdateCheckResult& result) override;
    void DownloadFinished(const DownloadOutcome& outcome) override;

private:
    ServiceJournal* Journal;
    std::unique_ptr<CProcessRoutine> Routine;
};
