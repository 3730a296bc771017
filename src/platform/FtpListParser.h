#pragma once

#include "platform/FtpFindRecord.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QStringDecoder>

#include <optional>

// Turns the lines of a LIST reply (Unix "ls -l" and MS-DOS/IIS styles) into
// find records. A line it cannot read yields nothing, never a guess.
class FtpListParser {
public:
    // codePage: the server's code page for names. now: the local date and time
    // that gives a year to lines showing a time of day instead.
    FtpListParser(const QByteArray& codePage, const QDateTime& now);

    std::optional<FtpFindRecord> ParseLine(QByteArrayView line);
    // Lines end at CR LF or LF; "total" lines and blank lines yield nothing.
    QList<FtpFindRecord> ParseReply(QByteArrayView reply);

private:
    QStringDecoder Decoder;
    QDateTime Now;
};
