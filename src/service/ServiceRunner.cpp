/*
 * Detects a start by systemd and runs the schedule loop with the service's own hooks.
 */
#include "service/ServiceRunner.h"

#include "core/ScheduleLoop.h"
#include "service/ServiceScheduleHooks.h"

#include <QtGlobal>

namespace {

// A variable that is set but empty counts as missing.
bool HasEnvironment(const char* name)
{
    return !qEnvironmentVariableIsEmpty(name);
}

} // namespace

bool IsStartedByServiceManager()
{
    return HasEnvironment("NOTIFY_SOCKET") && HasEnvironment("INVOCATION_ID");
}

int RunSyncService(ServiceJournal& journal)
{
    ServiceScheduleHooks hooks(journal);
    ScheduleLoopOptions options;
    options.WaitForJobFile = true;
    return RunScheduleLoop(hooks, options);
}
