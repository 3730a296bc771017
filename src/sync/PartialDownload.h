#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>

// A fetch kept beside its target until it is whole: ".<name>.tarnwell-part"
// holds the bytes received so far and ".<name>.tarnwell-part.info" the remote
// size and time they belong to, so that a later attempt, or a later run, goes
// on only with the same remote file. The target is replaced by a rename once
// the partial file has the listed size; until then it stays as it was.
// Neither file is ever opened through a link or a second name, so a link
// left in the folder cannot have a fetch write to a file outside it.
class PartialDownload {
public:
    // remoteTime: the instant the fetched file gets as its last-write time.
    PartialDownload(const QString& targetPath, qint64 remoteSize, const QDateTime& remoteTime);

    // Our own partial names, which no walk takes for a file of the user's.
    static bool IsPartialName(const QString& name);
    // False with the reason when the target's name is longer than its
    // folder's file system takes: the fetched file could never be kept.
    static bool NameFits(const QString& targetPath, QString* error);

    QString DataPath() const { return Data; }
    // The bytes already fetched of this remote file; a leftover of another
    // size or time, or longer than the file, is removed and counts 0.
    qint64 ResumableLength();
    // Opens the partial file to append at its end, or emptied; its record is
    // written once a piece leaves it unfinished. False with the reason when
    // either cannot be written.
    bool Open(bool append, QString* error);
    bool Write(const char* data, qint64 count, QString* error);
    // Flushes and syncs the bytes, checks the length against the listed size,
    // gives the file the remote time (where one is known; otherwise it keeps
    // the time it arrived), drops the record and renames it over the target.
    bool Commit(QString* error);
    // The last failure was the disk (or the quota) running out of room.
    bool OutOfSpace() const { return NoSpace; }

private:
    QByteArray Record() const;
    bool SaveRecord(QString* error);
    bool RecordMatches() const;
    void Remove();

    const QString Target;
    QString Data;
    QString RecordPath;
    const qint64 RemoteSize;
    const QDateTime RemoteTime;
    QFile File;
    qint64 Written = 0;
    bool Recorded = false;
    bool NoSpace = false;
};
