#pragma once

#include "ftp/TlsMode.h"

#include <QByteArray>
#include <QString>

struct FtpTimeouts {
    int ConnectMilliseconds = 15'000;
    int ReplyMilliseconds = 30'000;
    // A data transfer that moves no byte for this long is broken off.
    int TransferMilliseconds = 60'000;
    // A listing must have arrived whole by then, however slowly it trickles.
    int ListingMilliseconds = 300'000;
};

// How an FTP client makes its connections; they outlive every connection
// and pass to a further client of the same server.
struct FtpSettings {
    FtpTimeouts Limits;
    // The code page of names on the server ("UTF-8", "GBK", ...).
    QByteArray CodePage = "UTF-8";
    TlsMode Security = TlsMode::Off;
    // SHA-256, as CertificateFingerprint gives it; empty: the system's store and the host name.
    QString PinnedFingerprint;
    // Refuses to connect without TLS.
    bool TlsRequired = false;
};
