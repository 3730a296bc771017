#pragma once

#include "platform/CalendarTime.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

// One entry of a remote folder's listing, as the FTP or the SFTP client reports it.
struct FtpFindRecord {
    // The name as text, and as a local file is called. Bytes the server's
    // code page does not decode are spelt "%XX" (NameEscaped), made unique
    // within the listing.
    QString Name;
    // The name's bytes as listed: every command about the entry sends these.
    QByteArray RawName;
    bool NameEscaped = false;
    bool IsDirectory = false;
    // A symbolic link ("name -> target"); the client decides whether it
    // stands for a directory or a file before it hands the record out.
    bool IsLink = false;
    QString LinkTarget;
    QByteArray RawLinkTarget;
    // Whole 64-bit size; -1 where the listing gave no usable size.
    qint64 Size = -1;
    // Date and time as listed, no time-zone conversion. Where the server gave
    // an exact time, its local time.
    CalendarTime LastWrite;
    // The line gave the year; otherwise it showed a time of day and the year was inferred.
    bool HasListedYear = false;
    // The server gave the modification time in UTC to the second (MLSD facts,
    // MDTM); ExactTime holds it then, in UTC.
    bool HasExactTime = false;
    QDateTime ExactTime;
    // The server's identity of the file ("unique" fact) and what the account
    // may do with it ("perm" fact); empty where not given.
    QString Unique;
    QString Permissions;

    bool HasSize() const { return Size >= 0; }
    // Takes utc as the exact time and its local time as LastWrite.
    // localZone: the system's zone, looked up once by the caller, as a
    // conversion to local time would look it up for each entry.
    void SetExactTime(const QDateTime& utc, const QTimeZone& localZone)
    {
        HasExactTime = true;
        ExactTime = utc.toUTC();
        LastWrite = CalendarTime::FromDateTime(ExactTime.toTimeZone(localZone));
        HasListedYear = true;
    }
};
