#pragma once

#include <QByteArray>
#include <QString>

// What the update check and download need from the settings, read once.
struct UpdateConfig {
    // Host name, optionally with ":port", or an address with "http://" or
    // "https://"; empty turns the checks off.
    QString Server;
    // The publisher's raw 32-byte Ed25519 public key; without it nothing downloaded ever starts.
    QByteArray PublicKey;
    int TimeoutMs = 30000;
    // The largest program file a download takes: far above the program's
    // own size, far below what would fill a disk or the memory.
    static constexpr qint64 DefaultMaxDownloadBytes = 256 * 1024 * 1024;
    qint64 MaxDownloadBytes = DefaultMaxDownloadBytes;
    // The package manager owns the program file: a newer version is only announced.
    bool AnnounceOnly = false;

    // The address the check posts to; empty when checks are off.
    QString CheckAddress() const;
};
