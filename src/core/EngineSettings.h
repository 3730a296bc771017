#pragma once

class FtpSyncEngine;

// Gives an engine the server code page and the timeouts of the program's settings.
void ApplyEngineSettings(FtpSyncEngine& engine);
