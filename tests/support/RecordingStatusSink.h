#pragma once

#include "sync/RunEvents.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <functional>

// Keeps every status text a run posts, for tests to read; optionally calls
// back on each one, and on each transfer's progress, so a test can act in
// the middle of a run.
class RecordingStatusSink : public RunEvents {
public:
    std::function<void(int slot, const QString& text)> OnStatus;
    std::function<void(const QString& name, qint64 done, qint64 total)> OnProgress;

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

    void TransferProgress(int slot, const QString& name, qint64 done, qint64 total) override
    {
        Q_UNUSED(slot);
        if (OnProgress)
            OnProgress(name, done, total);
    }

    void WouldTransfer(int slot, const QString& path, const QString& reason) override
    {
        Q_UNUSED(slot);
        QMutexLocker locker(&Lock);
        Planned.append(path + QStringLiteral(" (") + reason + u')');
    }

    void Excluded(int slot, const QString& path, const QString& pattern) override
    {
        Q_UNUSED(slot);
        QMutexLocker locker(&Lock);
        Left.append(path + QStringLiteral(" (") + pattern + u')');
    }

    void RunFinished(int slot, const RunOutcome& outcome) override
    {
        QMutexLocker locker(&Lock);
        Outcomes.append({slot, outcome});
    }

    // Each finished run's slot and outcome, in order.
    QList<std::pair<int, RunOutcome>> FinishedRuns() const
    {
        QMutexLocker locker(&Lock);
        return Outcomes;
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
    // "PATH (PATTERN)" for each entry a dry run's filters left out.
    QStringList ExcludedEntries() const
    {
        QMutexLocker locker(&Lock);
        return Left;
    }
    void Clear()
    {
        QMutexLocker locker(&Lock);
        Texts.clear();
        Posted.clear();
        Planned.clear();
        Left.clear();
        Outcomes.clear();
    }

private:
    mutable QMutex Lock;
    QStringList Texts;
    QStringList Posted;
    QStringList Planned;
    QStringList Left;
    QList<std::pair<int, RunOutcome>> Outcomes;
};
