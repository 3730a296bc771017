#pragma once

#include <QString>

// What one update check found, for whoever shows it.
struct UpdateCheckResult {
    enum class Kind {
        NewerVersion, // download DownloadAddress (the update dialog)
        NewerVersionAnnounced, // a packaged install: say so, and where to get it; nothing is downloaded
        UpToDate, // a check the user asked for: nothing newer
        ServerUnreachable, // a check the user asked for got no usable answer; Reason says why
        ChecksOff, // a check the user asked for while no update server is set
        NothingToShow, // the silent check, or a newer version without a web address to fetch
    };

    Kind Result = Kind::NothingToShow;
    QString PageAddress; // the answer's "update": a page about the new version
    QString DownloadAddress; // the answer's "UpdateFile"
    quint32 OfferedVersion = 0; // packed
    quint32 OwnVersion = 0; // packed
    QString Reason;
};

// Where a user reads about or gets the offered version: the page, else the file.
inline QString WhereToGet(const UpdateCheckResult& result)
{
    return result.PageAddress.isEmpty() ? result.DownloadAddress : result.PageAddress;
}
