#pragma once

#include "update/DownloadOutcome.h"
#include "update/UpdateConfig.h"
#include "update/UpdateHandOver.h"

#include <QString>

#include <functional>

class UpdateCancel;

// Fetches a new program file into a private folder, tests its length, its
// version and its signature, and hands over to it. Runs on the calling
// thread; whatever shows progress gets it through the callback.
class UpdateDownload {
public:
    static constexpr qint64 ChunkSize = 4096;
    // Bytes received so far and the announced length (0 when none).
    using Progress = std::function<void(qint64 received, qint64 total)>;

    // An empty ownPath means the running program's file.
    UpdateDownload(UpdateConfig config, UpdateHandOver handOver, QString ownPath = {});

    // Nothing is left behind unless the new program was launched from it.
    DownloadOutcome Run(const QString& downloadAddress, quint32 ownVersion, const Progress& progress, UpdateCancel* cancel);

private:
    UpdateConfig Config;
    UpdateHandOver HandOver;
    QString OwnPath;
};
