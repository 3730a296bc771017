#pragma once

#include "core/ScheduleHooks.h"
#include "service/SdNotify.h"
#include "service/ServiceStatusEvents.h"
#include "service/ServiceUpdates.h"

class ServiceJournal;

// The service's part of the job schedule: the manager hears of readiness,
// reloads, the stop and the status between runs; the journal gets the
// service's events and every run's result; the update thread starts once
// the jobs run.
class ServiceScheduleHooks : public ScheduleHooks {
public:
    explicit ServiceScheduleHooks(ServiceJournal& journal);

    CoreEvents& RunEvents() override;
    void JobsLoaded(const JobTable& table) override;
    void Idle() override;
    void Started() override;
    void Event(const QString& text) override;
    void Waiting(const QString& text) override;
    void Ready() override;
    void Reloading() override;
    void Stopping() override;

private:
    ServiceJournal& Journal;
    SdNotify Notify;
    ServiceStatusEvents Events;
    ServiceUpdates Updates;
};
