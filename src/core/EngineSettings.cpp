/*
 * Reads the settings afresh at each call and copies them into an engine, so a setting changed
 * later reaches that engine only through another call.
 */
#include "core/EngineSettings.h"

#include "core/AppSettings.h"
#include "sync/FtpSyncEngine.h"

void ApplyEngineSettings(FtpSyncEngine& engine)
{
    // The fixed name makes every executable that calls this read the same settings.
    const AppSettings settings(QString::fromLatin1(MainProgramName));
    engine.SetCodePage(settings.ServerCodePage());
    FtpClient::Timeouts timeouts;
    // Seconds become milliseconds; the longest timeout, 86400 s, gives 86400000 and still fits an
    // int.
    timeouts.ConnectMilliseconds = settings.ConnectTimeoutSeconds() * 1000;
    timeouts.ReplyMilliseconds = settings.ReplyTimeoutSeconds() * 1000;
    timeouts.TransferMilliseconds = settings.TransferTimeoutSeconds() * 1000;
    timeouts.ListingMilliseconds = settings.ListingTimeoutSeconds() * 1000;
    engine.SetTimeouts(timeouts);
    engine.Client().SetRequireTls(settings.RequireTLS());
    engine.SetTransferConnections(settings.TransferConnections());
    engine.SetSpeedLimit(settings.SpeedLimit());
}
