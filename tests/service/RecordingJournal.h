/*
 * Collects journal entries in memory, under a lock, so a test can read them back while another
 * thread may still be writing.
 */
#pragma once

#include "service/ServiceJournal.h"

#include <QList>
#include <QMutex>
#include <QString>

// Keeps the entries a service would write to the journal.
class RecordingJournal : public ServiceJournal {
public:
    struct Entry {
        Level EntryLevel;
        QString Text;
    };

    QList<Entry> Entries() const
    {
        QMutexLocker locker(&Lock);
        return Written;
    }

    QStringList Texts() const
    {
        QStringList texts;
        // Walks a copy that Entries() took under the lock; holding the lock here too would
        // deadlock, as QMutex is not recursive.
        for (const Entry& entry : Entries())
            texts << entry.Text;
        return texts;
    }

protected:
    void WriteEntry(Level level, const QString& text) override
    {
        QMutexLocker locker(&Lock);
        Written.append({level, text});
    }

private:
    mutable QMutex Lock;
    QList<Entry> Written;
};
