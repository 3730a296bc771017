#pragma once

#include "ftp/FtpFindRecord.h"
#include "ftp/FtpNameDecoder.h"
#include "ftp/ListingLineSplitter.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QTimeZone>

#include <optional>

// Turns the lines of an MLSD reply ("fact=value;...; name") into find
// records: type, size, the UTC modification time, unique and perm, and the
// name exactly as it follows the facts.
class MlsdParser {
public:
    // codePage: the server's code page for names.
    explicit MlsdParser(const QByteArray& codePage);

    // Nothing for the listed folder itself, its parent, entries that are
    // neither file, folder nor link, lines without a type, the names "." and
    // "..", names holding "/" or NUL, and lines it cannot read.
    std::optional<FtpFindRecord> ParseLine(QByteArrayView line);
    // Lines end at CR LF or LF; blank lines yield nothing.
    QList<FtpFindRecord> ParseReply(QByteArrayView reply);
    // The reply piece by piece as it arrives; false once a line grows
    // beyond ListingLineSplitter::MaxLineLength.
    bool Feed(QByteArrayView piece, QList<FtpFindRecord>* records);
    void Finish(QList<FtpFindRecord>* records);

private:
    FtpNameDecoder Names;
    const QTimeZone LocalZone = QTimeZone::systemTimeZone();
    ListingLineSplitter Lines;
};
