// How FtpClient lists a folder: MLSD where offered, LIST inside the folder otherwise.
#include "ftp/FtpClient.h"

#include "ftp/FtpListParser.h"
#include "ftp/MlsdParser.h"

#include "ftp/EscapedNames.h"

namespace {

constexpr qint64 MaxListingBytes = 64 * 1024 * 1024;

} // namespace

bool FtpClient::ListFolder(const QByteArray& path, QList<FtpFindRecord>* records)
{
    if (!ServerFeatures.Mlst || MlsdRefused)
        return ListInFolder(path, records);
    if (ListWithMlsd(path, records))
        return true;
    if (!Connected || Failure.Error != FtpError::CommandRefused)
        return false;
    records->clear();
    if (!ListInFolder(path, records))
        return false;
    // MLSD refused a folder that LIST lists: the server's MLSD is of no use.
    MlsdRefused = true;
    return true;
}

bool FtpClient::ListWithMlsd(const QByteArray& path, QList<FtpFindRecord>* records)
{
    // MLSD takes a path, never a pattern, so no name needs escaping.
    if (!ReadyFor(path) || !StartTransfer(path.isEmpty() ? QByteArray("MLSD") : "MLSD " + path, Transfer::Reading))
        return false;
    MlsdParser parser(CodePage);
    return ReadListing(parser, records);
}

bool FtpClient::ListInFolder(const QByteArray& path, QList<FtpFindRecord>* records)
{
    if (path.isEmpty())
        return ReturnToLoginFolder() && ListCurrentFolder(records);
    // LIST's argument is a pattern or a link on many servers; inside the
    // folder LIST needs none.
    FtpReply reply;
    switch (EnterFolder(path, &reply)) {
    case Entry::Entered:
        return ListCurrentFolder(records);
    case Entry::Refused:
        return Fail(FtpError::CommandRefused, reply.LastLine());
    case Entry::Failed:
        break;
    }
    return false;
}

bool FtpClient::ListCurrentFolder(QList<FtpFindRecord>* records)
{
    // A bare LIST hides dot files on most servers; "-a" shows them.
    bool optionRefused = false;
    if (!ListOptionRefused) {
        if (ListWith("LIST -a", records)) {
            // A server that takes "-a" for a name lists that one file.
            if (records->size() != 1 || records->first().Name != QLatin1String("-a"))
                return true;
        } else if (!Connected || Failure.Error != FtpError::CommandRefused) {
            return false;
        } else {
            optionRefused = true;
        }
        records->clear();
    }
    const bool listed = ListWith("LIST", records);
    // Only a folder that a bare LIST lists shows the option itself was refused.
    if (listed && optionRefused)
        ListOptionRefused = true;
    return listed;
}

bool FtpClient::ListWith(const QByteArray& commandLine, QList<FtpFindRecord>* records)
{
    if (!StartTransfer(commandLine, Transfer::Reading))
        return false;
    FtpListParser parser(CodePage, QDateTime::currentDateTime());
    return ReadListing(parser, records);
}

bool FtpClient::FindInParent(const QByteArray& path, QList<FtpFindRecord>* records)
{
    QByteArray file = path;
    while (file.size() > 1 && file.endsWith('/'))
        file.chop(1);
    const qsizetype slash = file.lastIndexOf('/');
    const QByteArray name = file.mid(slash + 1);
    if (name.isEmpty())
        return false;
    const QByteArray parent = slash < 0 ? QByteArray() : slash == 0 ? QByteArray("/") : file.left(slash);
    QList<FtpFindRecord> entries;
    if (!ListFolder(parent, &entries))
        return false;
    for (FtpFindRecord& entry : entries) {
        // A folder that cannot be listed is not a file either.
        if (!entry.IsDirectory && entry.RawName == name) {
            records->append(std::move(entry));
            break;
        }
    }
    if (records->isEmpty())
        return Fail(FtpError::CommandRefused);
    return ResolveLinks(parent, records);
}

template <typename Parser>
bool FtpClient::ReadListing(Parser& parser, QList<FtpFindRecord>* records)
{
    // Whole lines are parsed while the rest of the reply is still arriving.
    // Each byte may come just within the transfer timeout; the listing's own
    // deadline bounds the whole.
    const Deadline deadline = Deadline::AfterMilliseconds(Limits.ListingMilliseconds);
    qint64 total = 0;
    char buffer[64 * 1024];
    for (;;) {
        // A wait with bytes at hand never meets the deadline by itself.
        if (deadline.HasPassed()) {
            records->clear();
            Fail(FtpError::TimedOut);
            Disconnect();
            return false;
        }
        const qint64 count = ReadFileBefore(buffer, sizeof buffer, deadline);
        if (count < 0) {
            records->clear();
            return false;
        }
        if (count == 0)
            break;
        total += count;
        if (total > MaxListingBytes || !parser.Feed(QByteArrayView(buffer, count), records)) {
            CloseFile();
            records->clear();
            return Fail(FtpError::BadReply);
        }
    }
    parser.Finish(records);
    MakeEscapedNamesUnique(records);
    return true;
}
