#pragma once

#include "sync/StatusSink.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <functional>

// Keeps every status text a run posts, for tests to read; optionally calls
// back on each one, so a test can act in the middle of a run.
class RecordingStatusSink : public StatusSink {
public:
    std::function<void(int slot, const QString& text)> OnStatus;

    void StatusPosted(int slot, const QString& text) override
    {
        {
            QMutexLocker locker(&Lock);
            Posted.append(QStringLiteral("%1 %2").arg(slot).arg(text));
            Texts.append(text);
        }
        if (OnStatus)
            OnStatus(slot, text);
    }

    void WouldTransfer(const QString& path, const QString& reason) override
    {
        QMutexLocker locker(&Lock);
        Planned.append(path + QStringLiteral(" (") + reason + u')');
    }

    // The texts alone, in order.
    QStringList PostedTexts() const
    {
        QMutexLocker locker(&Lock);
        return Texts;
    }
    // "<slot> <text>", in order.
    QStringList PostedWithSlots() const
    {
        QMutexLocker locker(&Lock);
        return Posted;
    }
    QStringList PlannedTransfers() const
    {
        QMutexLocker locker(&Lock);
        return Planned;
    }
    void Clear()
    {
        QMutexLocker locker(&Lock);
        Texts.clear();
        Posted.clear();
        Planned.clear();
    }

private:
    mutable QMutex Lock;
    QStringList Texts;
    QStringList Posted;
    QStringList Planned;
};
