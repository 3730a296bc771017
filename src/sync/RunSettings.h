#pragma once

#include "ftp/FtpSettings.h"
#include "platform/Clock.h"
#include "sync/SyncLimits.h"

#include <QByteArray>
#include <QString>

// What the program's settings say about runs, as they stood when one
// started: the run takes this value and reads no setting of its own.
struct RunSettings {
    // The code page of names on the server.
    QByteArray CodePage = "UTF-8";
    FtpTimeouts Timeouts;
    // No connection without TLS, whatever a job asks.
    bool RequireTls = false;
    // Connections a run opens to its server, 1 to 8; 1 moves one file at a time.
    int TransferConnections = 1;
    // The speed limit of jobs that set none (SpeedSchedule's text; empty for none).
    QString SpeedLimit;
    WalkLimits Walk;
    // Where uploads keep the server clock offsets they measured; empty: nowhere.
    QString ClockOffsetPath;
    NowFunction Now = SystemNow;
};
