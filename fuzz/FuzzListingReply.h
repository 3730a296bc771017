#pragma once

#include "FuzzTargets.h"

#include "ftp/FtpFindRecord.h"

#include <QByteArray>
#include <QList>

// What every listing parser must hold: each entry is sound, and a reply fed in
// pieces gives the same entries as the whole reply. The first byte picks the
// code page and the size of the pieces the rest arrives in.
template <typename MakeParser, typename CheckSound, typename SameRecord>
int FuzzListingReply(const std::uint8_t* data, std::size_t size, MakeParser makeParser, CheckSound checkSound,
    SameRecord sameRecord)
{
    if (size == 0)
        return 0;
    static const QByteArray CodePages[] = {"UTF-8", "GBK", "ISO-8859-1"};
    const QByteArray& codePage = CodePages[data[0] % 3];
    const qsizetype pieceSize = data[0] / 3 % 64 + 1;
    const QByteArrayView reply(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    auto whole = makeParser(codePage);
    const QList<FtpFindRecord> records = whole.ParseReply(reply);
    for (const FtpFindRecord& record : records)
        checkSound(record);

    auto fed = makeParser(codePage);
    QList<FtpFindRecord> pieces;
    bool accepted = true;
    for (qsizetype at = 0; at < reply.size() && accepted; at += pieceSize)
        accepted = fed.Feed(reply.sliced(at, qMin(pieceSize, reply.size() - at)), &pieces);
    if (!accepted)
        return 0;
    fed.Finish(&pieces);
    FuzzCheck(pieces.size() == records.size(), "fed in pieces, the reply gives as many entries");
    for (qsizetype i = 0; i < records.size(); ++i)
        FuzzCheck(sameRecord(pieces[i], records[i]), "fed in pieces, the reply gives the same entries");
    return 0;
}
