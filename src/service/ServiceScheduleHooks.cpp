/*
 * Passes the schedule's callbacks on to the member that handles each: lifecycle and waiting texts
 * to Notify, event texts to the journal, the job table and idle status to Events.
 */
#include "service/ServiceScheduleHooks.h"

#include "service/ServiceJournal.h"

ServiceScheduleHooks::ServiceScheduleHooks(ServiceJournal& journal)
    : Journal(journal)
    , Notify(&journal)
    , Events(Notify, &journal)
    , Updates(&journal)
{
}

CoreEvents& ServiceScheduleHooks::RunEvents()
{
    return Events;
}

void ServiceScheduleHooks::JobsLoaded(const JobTable& table)
{
    // Events keeps only the pointer, so the table must stay alive while it is set there.
    Events.SetTable(&table);
}

void ServiceScheduleHooks::Idle()
{
    Events.ShowIdle();
}

void ServiceScheduleHooks::Started()
{
    Updates.Start();
}

void ServiceScheduleHooks::Event(const QString& text)
{
    Journal.LogEvent(text);
}

void ServiceScheduleHooks::Waiting(const QString& text)
{
    Notify.Status(text);
}

void ServiceScheduleHooks::Ready()
{
    Notify.Ready();
}

void ServiceScheduleHooks::Reloading()
{
    Notify.Reloading();
}

void ServiceScheduleHooks::Stopping()
{
    Notify.Stopping();
}
