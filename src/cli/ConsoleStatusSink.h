#pragma once

#include "core/CoreEvents.h"

#include <QElapsedTimer>
#include <QString>

// Prints a run's status texts as they are posted; on a terminal, a transfer
// that takes more than a second shows its bytes and rate on one line.
class ConsoleStatusSink : public CoreEvents {
public:
    ConsoleStatusSink();

    void StatusPosted(int slot, const QString& text) override;
    void TransferProgress(int slot, const QString& name, qint64 done, qint64 total) override;
    void WouldTransfer(int slot, const QString& path, const QString& reason) override;
    void Excluded(int slot, const QString& path, const QString& pattern) override;
    // Ends a progress line before other output.
    void EndProgress();

private:
    bool Terminal = false;
    bool ProgressShown = false;
    QString CurrentName;
    QElapsedTimer Started;
    qint64 LastShownMilliseconds = 0;
};
