#pragma once

#include "sync/RemoteFileTime.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

// The files of one remote directory by name, A to Z compared without regard
// to case; the first listed record of a name wins.
class RemoteIndex {
public:
    struct Entry {
        qint64 Size = 0;
        RemoteFileTime LastWrite;
    };

    void Insert(const QString& name, const Entry& entry);
    const Entry* Find(const QString& name) const;
    qsizetype Size() const { return Entries.size(); }

    // The bytes an entry (file or folder) of exactly this name was listed
    // with, for commands about it; null when none was.
    void InsertListedBytes(const QString& name, const QByteArray& bytes);
    const QByteArray* ListedBytes(const QString& name) const;
    // Folders listed under exactly this name.
    void InsertFolder(const QString& name);
    bool HasFolder(const QString& name) const;

    static QString Key(const QString& name);

private:
    QHash<QString, Entry> Entries;
    QHash<QString, QByteArray> Bytes;
    QSet<QString> Folders;
};
