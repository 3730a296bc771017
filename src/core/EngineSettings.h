#pragma once

class FtpSyncEngine;

// Gives an engine the server code page, the timeouts and RequireTLS and the transfer connections of the program's settings.
void ApplyEngineSettings(FtpSyncEngine& engine);
