/*
 * Copies the stored settings into the RunSettings that a run takes, turning seconds into
 * milliseconds on the way: 30 becomes 30000.
 */
#include "core/EngineSettings.h"

#include "core/AppSettings.h"

RunSettings EngineSettings()
{
    // Naming the main program matters: with an empty name each executable would read settings
    // under its own name.
    const AppSettings settings(QString::fromLatin1(MainProgramName));
    RunSettings run;
    run.CodePage = settings.ServerCodePage();
    run.Timeouts.ConnectMilliseconds = settings.ConnectTimeoutSeconds() * 1000;
    run.Timeouts.ReplyMilliseconds = settings.ReplyTimeoutSeconds() * 1000;
    run.Timeouts.TransferMilliseconds = settings.TransferTimeoutSeconds() * 1000;
    run.Timeouts.ListingMilliseconds = settings.ListingTimeoutSeconds() * 1000;
    run.RequireTls = settings.RequireTLS();
    run.TransferConnections = settings.TransferConnections();
    run.SpeedLimit = settings.SpeedLimit();
    return run;
}
