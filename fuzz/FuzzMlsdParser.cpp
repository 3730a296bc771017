#include "FuzzTargets.h"

#include "ftp/MlsdParser.h"

namespace {

bool SameRecord(const FtpFindRecord& a, const FtpFindRecord& b)
{
    return a.Name == b.Name && a.RawName == b.RawName && a.IsDirectory == b.IsDirectory && a.IsLink == b.IsLink
        && a.LinkTarget == b.LinkTarget && a.Size == b.Size && a.HasExactTime == b.HasExactTime && a.ExactTime == b.ExactTime
        && a.Unique == b.Unique && a.Permissions == b.Permissions;
}

void CheckSound(const FtpFindRecord& record)
{
    FuzzCheck(!record.Name.isEmpty(), "every entry has a name");
    FuzzCheck(record.RawName != "." && record.RawName != "..", "no entry is the folder itself or its parent");
    FuzzCheck(!record.RawName.contains('/') && !record.RawName.contains('\0'), "no name holds / or NUL");
    FuzzCheck(!record.RawName.contains('\r') && !record.RawName.contains('\n'), "no name holds CR or LF");
    for (const QChar c : record.Name)
        FuzzCheck(c != u'/' && c != u'\r' && c != u'\n' && c != QChar(0), "no decoded name holds /, CR, LF or NUL");
    FuzzCheck(record.Size >= -1, "a size is -1 or a byte count");
    FuzzCheck(!record.IsDirectory || record.Size == -1, "a folder has no size");
    if (record.HasExactTime)
        FuzzCheck(record.ExactTime.isValid() && record.ExactTime.timeSpec() == Qt::UTC, "an exact time is a valid UTC time");
}

} // namespace

int FuzzMlsdParser(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the code page and the size of the pieces the rest arrives in.
    static const QByteArray CodePages[] = {"UTF-8", "GBK", "ISO-8859-1"};
    const QByteArray& codePage = CodePages[data[0] % 3];
    const qsizetype pieceSize = data[0] / 3 % 64 + 1;
    const QByteArrayView reply(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    MlsdParser whole(codePage);
    const QList<FtpFindRecord> records = whole.ParseReply(reply);
    for (const FtpFindRecord& record : records)
        CheckSound(record);

    MlsdParser fed(codePage);
    QList<FtpFindRecord> pieces;
    bool accepted = true;
    for (qsizetype at = 0; at < reply.size() && accepted; at += pieceSize)
        accepted = fed.Feed(reply.sliced(at, qMin(pieceSize, reply.size() - at)), &pieces);
    if (!accepted)
        return 0;
    fed.Finish(&pieces);
    FuzzCheck(pieces.size() == records.size(), "fed in pieces, the reply gives as many entries");
    for (qsizetype i = 0; i < records.size(); ++i)
        FuzzCheck(SameRecord(pieces[i], records[i]), "fed in pieces, the reply gives the same entries");
    return 0;
}
