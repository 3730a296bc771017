#pragma once

#include "ftp/FtpFindRecord.h"
#include "ftp/FtpNameDecoder.h"
#include "ftp/ListingLineSplitter.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>

#include <optional>

// Turns the lines of a LIST reply (Unix "ls -l" and MS-DOS/IIS styles) into
// find records. A line it cannot read yields nothing, never a guess.
class FtpListParser {
public:
    static constexpr qsizetype MaxLineLength = ListingLineSplitter::MaxLineLength;

    // codePage: the server's code page for names; a name Qt does not know
    // decodes as UTF-8. now: the local date and time that gives a year to lines
    // showing a time of day instead; when now is invalid such lines yield nothing.
    FtpListParser(const QByteArray& codePage, const QDateTime& now);

    std::optional<FtpFindRecord> ParseLine(QByteArrayView line);
    // Lines end at CR LF, LF or a lone CR; "total" lines and blank lines yield nothing.
    QList<FtpFindRecord> ParseReply(QByteArrayView reply);
    // The reply piece by piece as it arrives: the whole lines of each piece
    // are parsed at once, an unfinished one waits for the next piece. False,
    // now and for good, once a line grows beyond MaxLineLength.
    bool Feed(QByteArrayView piece, QList<FtpFindRecord>* records);
    // The last line, when the reply did not end it.
    void Finish(QList<FtpFindRecord>* records);

private:
    // A line known to hold no CR or LF.
    std::optional<FtpFindRecord> ParseUnbrokenLine(QByteArrayView line);
    std::optional<FtpFindRecord> ParseUnixLine(QByteArrayView line);
    std::optional<FtpFindRecord> ParseDosLine(QByteArrayView line);
    // The listed day and time in the most recent year that puts them no more
    // than a day after now.
    std::optional<CalendarTime> InRecentYear(int month, int day, int hour, int minute) const;
    // Fills Name (and LinkTarget of a link); false when the name is empty.
    bool TakeName(FtpFindRecord& record, QByteArrayView name);
    void Take(QByteArrayView line, QList<FtpFindRecord>* records);

    FtpNameDecoder Names;
    QDateTime Now; // invalid: no usable now
    ListingLineSplitter Lines;
};
