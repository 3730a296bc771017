#pragma once

#include <QString>

class CoreEvents;
class JobTable;

// What a program running the job schedule adds to it: the service reports
// to systemd and the journal, the companion's daemon prints to its terminal.
// Called on the loop's thread, apart from the events runs report to.
class ScheduleHooks {
public:
    virtual ~ScheduleHooks() = default;

    // Where every run's status texts, progress and outcome go, on the worker's thread.
    virtual CoreEvents& RunEvents() = 0;
    // The table is there, before the worker starts on it.
    virtual void JobsLoaded(const JobTable& table) = 0;
    // Between runs: after the worker started and after each reload.
    virtual void Idle() = 0;
    // The schedule runs; the service asks for an update here.
    virtual void Started() = 0;
    // Something the loop did or could not do, worth one line.
    virtual void Event(const QString& text) = 0;
    // The job file is waited for: the status shown meanwhile.
    virtual void Waiting(const QString& text) = 0;
    virtual void Ready() = 0;
    // A reload begins; Ready ends it.
    virtual void Reloading() = 0;
    virtual void Stopping() = 0;
};
