/*
 * Runs the MLSD parser through the same whole-against-pieces check as other listing parsers, with
 * its own idea of a sound entry. No clock is passed in, since times are checked as exact UTC
 * values.
 */
#include "FuzzListingReply.h"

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
    // The raw bytes are checked here and the decoded characters again below, because decoding by
    // code page can change what a name contains.
    FuzzCheck(!record.RawName.contains('/') && !record.RawName.contains('\0'), "no name holds / or NUL");
    FuzzCheck(!record.RawName.contains('\r') && !record.RawName.contains('\n'), "no name holds CR or LF");
    for (const QChar c : record.Name)
        FuzzCheck(c != u'/' && c != u'\r' && c != u'\n' && c != QChar(0), "no decoded name holds /, CR, LF or NUL");
    FuzzCheck(record.Size >= -1, "a size is -1 or a byte count");
    // Stricter than the line above: for a folder even a size of 0 is wrong.
    FuzzCheck(!record.IsDirectory || record.Size == -1, "a folder has no size");
    if (record.HasExactTime)
        FuzzCheck(record.ExactTime.isValid() && record.ExactTime.timeSpec() == Qt::UTC, "an exact time is a valid UTC time");
}

} // namespace

int FuzzMlsdParser(const std::uint8_t* data, std::size_t size)
{
    return FuzzListingReply(data, size, [](const QByteArray& codePage) { return MlsdParser(codePage); }, CheckSound, SameRecord);
}
