/*
 * Files are looked up by a folded key, listed bytes and folders by the exact name. For files and
 * bytes the first insert wins, and later ones are ignored. Find and ListedBytes point into the
 * hashes, so use the result before the next insert.
 */
#include "sync/RemoteIndex.h"

QString RemoteIndex::Key(const QString& name)
{
    QString key = name;
    for (QChar& c : key) {
        // Other letters keep their case: "ÄB" becomes "Äb", which does not match "äb".
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return key;
}

void RemoteIndex::Insert(const QString& name, const Entry& entry)
{
    const QString key = Key(name);
    if (!Entries.contains(key))
        Entries.insert(key, entry);
}

const RemoteIndex::Entry* RemoteIndex::Find(const QString& name) const
{
    const auto found = Entries.constFind(Key(name));
    return found == Entries.cend() ? nullptr : &found.value();
}

void RemoteIndex::InsertListedBytes(const QString& name, const QByteArray& bytes)
{
    if (!Bytes.contains(name))
        Bytes.insert(name, bytes);
}

const QByteArray* RemoteIndex::ListedBytes(const QString& name) const
{
    const auto found = Bytes.constFind(name);
    return found == Bytes.cend() ? nullptr : &found.value();
}

void RemoteIndex::InsertFolder(const QString& name)
{
    Folders.insert(name);
}

bool RemoteIndex::HasFolder(const QString& name) const
{
    return Folders.contains(name);
}
