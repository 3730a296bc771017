#pragma once

#include "sync/RunOutcome.h"

#include <QEvent>
#include <QString>

// The events that reach the window from other threads, or that it posts to
// itself. They are posted, never sent, so the sender never waits for the window.

// A status text was stored in the job of this slot; the window shows the job's
// status text in its row.
inline constexpr QEvent::Type WM_SYNC_STATUS = QEvent::Type(1553);

class SyncStatusEvent : public QEvent {
public:
    explicit SyncStatusEvent(int slot)
        : QEvent(WM_SYNC_STATUS)
        , Slot(slot)
    {
    }
    const int Slot;
};

// A new job from a remote browser row: posted by the window to itself for the
// browser menu's two commands.
inline constexpr QEvent::Type WM_NEW_JOB = QEvent::Type(1552);

class NewJobEvent : public QEvent {
public:
    NewJobEvent(quint64 rowId, bool upload)
        : QEvent(WM_NEW_JOB)
        , RowId(rowId)
        , Upload(upload)
    {
    }
    // The browser row, by its number: the row may have gone when the event arrives.
    const quint64 RowId;
    const bool Upload;
};

// How far the file a job is transferring has got.
class TransferProgressEvent : public QEvent {
public:
    TransferProgressEvent(int slot, QString name, qint64 done, qint64 total)
        : QEvent(EventType())
        , Slot(slot)
        , Name(std::move(name))
        , Done(done)
        , Total(total)
    {
    }
    static QEvent::Type EventType();
    const int Slot;
    const QString Name;
    const qint64 Done;
    const qint64 Total;
};

// How fast the run of the job in this slot moves bytes, all its connections together.
class TransferRateEvent : public QEvent {
public:
    TransferRateEvent(int slot, qint64 bytesPerSecond)
        : QEvent(EventType())
        , Slot(slot)
        , BytesPerSecond(bytesPerSecond)
    {
    }
    static QEvent::Type EventType();
    const int Slot;
    const qint64 BytesPerSecond;
};

// A run of the job in this slot ended.
class RunFinishedEvent : public QEvent {
public:
    RunFinishedEvent(int slot, const RunOutcome& outcome)
        : QEvent(EventType())
        , Slot(slot)
        , Outcome(outcome)
    {
    }
    static QEvent::Type EventType();
    const int Slot;
    const RunOutcome Outcome;
};
