#pragma once

#include "ftp/TlsMode.h"

#include <QString>

// A server as the connect bar names it.
struct ConnectSettings {
    QString Host;
    QString User;
    QString Password;
    quint32 Port = 21;
    bool Passive = false;
    TlsMode Tls = TlsMode::Off;
    // The certificate pinned by the job the bar was filled from; the bar shows no field for it.
    QString TlsFingerprint;
};
