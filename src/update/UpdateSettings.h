#pragma once

#include "update/UpdateConfig.h"

#include <QSettings>

// The update's per-user settings: organisation "Bellwick Inc", application
// "tarnwell" (whatever the running file is called, so a program started from
// the download folder reads the same ones), section "Settings".
class UpdateSettings {
public:
    UpdateSettings();

    // "UpdateServer": the default is a reserved name that can never be registered.
    QString UpdateServer() const;
    // "UpdatePublicKey": base64 of the raw key; the build's key when unset.
    // Empty when the value does not decode to 32 bytes.
    QByteArray UpdatePublicKey() const;
    // "UpdateTimeout": seconds without progress before a request gives up.
    int UpdateTimeoutSeconds() const;
    // "UpdateMaxSize": the largest program file a download takes, in MiB.
    qint64 UpdateMaxSizeBytes() const;

    UpdateConfig Config() const;
    // A program file in /usr (not /usr/local) was put there by the package manager.
    static bool IsPackageManaged(const QString& programPath);
    QString FileName() const;

private:
    mutable QSettings Store;
};
