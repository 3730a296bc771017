#pragma once

#include <QString>

class CoreEvents;
class JobTable;

// What a program running the job schedule adds to it: the service reports
// to systemd and the journal, the companion's daemon prints to its terminal.
// Called on the loop's thread, apart from the events runs report to; what a
// program has no use for it leaves as it is, doing nothing.
class ScheduleHooks {
public:
    virtual ~ScheduleHooks() = default;

    // Where every run's status texts, progress and outcome go, on the worker's thread.
    virtual CoreEvents& RunEvents() = 0;
    // The table is there, before the worker starts on it.
    virtual void JobsLoaded(const JobTable& table) { Q_UNUSED(table); }
    // Between runs: after the worker started and after each reload.
    virtual void Idle() {}
    // The schedule runs; the service asks for an update here.
    virtual void Started() {}
    // Something the loop did or could not do, worth one line.
    virtual void Event(const QString& text) { Q_UNUSED(text); }
    // The job file is waited for: the status shown meanwhile.
    virtual void Waiting(const QString& text) { Q_UNUSED(text); }
    virtual void Ready() {}
    // A reload begins; Ready ends it.
    virtual void Reloading() {}
    virtual void Stopping() {}
};
