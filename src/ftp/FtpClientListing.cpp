// How FtpClient lists a folder: MLSD where offered, LIST inside the folder
// otherwise, and what the links in it lead to.
#include "ftp/FtpClient.h"

#include "ftp/EscapedNames.h"
#include "ftp/FtpListParser.h"
#include "ftp/MlsdParser.h"
#include "ftp/RemotePath.h"

#include <QTimeZone>

namespace {

constexpr qint64 MaxListingBytes = 64 * 1024 * 1024;

} // namespace

FtpResult FtpClient::FindFiles(const QString& path, QList<FtpFindRecord>* records)
{
    records->clear();
    return WithBytes(path, [&](const QByteArray& bytes) { return FindFiles(bytes, records); });
}

FtpResult FtpClient::FindFiles(const QByteArray& pathBytes, QList<FtpFindRecord>* records)
{
    records->clear();
    if (const FtpResult sendable = Sendable(pathBytes); !sendable)
        return sendable;
    if (const FtpResult listed = ListFolder(pathBytes, records); !listed) {
        // A path the server will not list as a folder may name a file.
        if (State.LoggedIn && listed.Error == FtpError::CommandRefused)
            return FindInParent(pathBytes, records, listed);
        return listed;
    }
    return ResolveLinks(pathBytes, records);
}

FtpResult FtpClient::ListFolder(const QByteArray& path, QList<FtpFindRecord>* records)
{
    if (!State.Features.Mlst || State.MlsdRefused)
        return ListInFolder(path, records);
    const FtpResult listed = ListWithMlsd(path, records);
    if (listed || !State.LoggedIn || listed.Error != FtpError::CommandRefused)
        return listed;
    records->clear();
    if (const FtpResult inFolder = ListInFolder(path, records); !inFolder)
        return inFolder;
    // MLSD refused a folder that LIST lists: the server's MLSD is of no use.
    State.MlsdRefused = true;
    return {};
}

FtpResult FtpClient::ListWithMlsd(const QByteArray& path, QList<FtpFindRecord>* records)
{
    // MLSD takes a path, never a pattern, so no name needs escaping.
    if (const FtpResult ready = ReadyFor(path); !ready)
        return ready;
    if (const FtpResult started = StartTransfer(path.isEmpty() ? QByteArray("MLSD") : "MLSD " + path, FtpTransfer::Reading); !started)
        return started;
    MlsdParser parser(Settings.CodePage);
    return ReadListing(parser, records);
}

FtpResult FtpClient::ListInFolder(const QByteArray& path, QList<FtpFindRecord>* records)
{
    if (path.isEmpty()) {
        const FtpResult ready = ReturnToLoginFolder();
        return ready ? ListCurrentFolder(records) : ready;
    }
    // LIST's argument is a pattern or a link on many servers; inside the
    // folder LIST needs none.
    FtpReply reply;
    FtpResult failure;
    switch (EnterFolder(path, &reply, &failure, true)) {
    case Entry::Entered:
        return ListCurrentFolder(records);
    case Entry::Refused:
        return Control.Failure(FtpError::CommandRefused, reply.LastLine());
    case Entry::Failed:
        break;
    }
    return failure;
}

FtpResult FtpClient::ListCurrentFolder(QList<FtpFindRecord>* records)
{
    // A bare LIST hides dot files on most servers; "-a" shows them.
    bool optionRefused = false;
    if (!State.ListOptionRefused) {
        if (const FtpResult listed = ListWith("LIST -a", records); listed) {
            // A server that takes "-a" for a name lists that one file.
            if (records->size() != 1 || records->first().Name != QLatin1String("-a"))
                return listed;
        } else if (!State.LoggedIn || listed.Error != FtpError::CommandRefused) {
            return listed;
        } else {
            optionRefused = true;
        }
        records->clear();
    }
    const FtpResult listed = ListWith("LIST", records);
    // Only a folder that a bare LIST lists shows the option itself was refused.
    if (listed && optionRefused)
        State.ListOptionRefused = true;
    return listed;
}

FtpResult FtpClient::ListWith(const QByteArray& commandLine, QList<FtpFindRecord>* records)
{
    if (const FtpResult started = StartTransfer(commandLine, FtpTransfer::Reading); !started)
        return started;
    FtpListParser parser(Settings.CodePage, QDateTime::currentDateTime());
    return ReadListing(parser, records);
}

FtpResult FtpClient::FindInParent(const QByteArray& path, QList<FtpFindRecord>* records, const FtpResult& refused)
{
    QByteArray file = path;
    while (file.size() > 1 && file.endsWith('/'))
        file.chop(1);
    const qsizetype slash = file.lastIndexOf('/');
    const QByteArray name = file.mid(slash + 1);
    if (name.isEmpty())
        return refused;
    const QByteArray parent = slash < 0 ? QByteArray() : slash == 0 ? QByteArray("/") : file.left(slash);
    QList<FtpFindRecord> entries;
    if (const FtpResult listed = ListFolder(parent, &entries); !listed)
        return listed;
    for (FtpFindRecord& entry : entries) {
        // A folder that cannot be listed is not a file either.
        if (!entry.IsDirectory && entry.RawName == name) {
            records->append(std::move(entry));
            break;
        }
    }
    if (records->isEmpty())
        return Control.Failure(FtpError::CommandRefused);
    return ResolveLinks(parent, records);
}

template <typename Parser>
FtpResult FtpClient::ReadListing(Parser& parser, QList<FtpFindRecord>* records)
{
    // Whole lines are parsed while the rest of the reply is still arriving.
    // Each byte may come just within the transfer timeout; the listing's own
    // deadline bounds the whole.
    const Deadline deadline = Deadline::AfterMilliseconds(Settings.Limits.ListingMilliseconds);
    qint64 total = 0;
    char buffer[64 * 1024];
    for (;;) {
        // A wait with bytes at hand never meets the deadline by itself.
        if (deadline.HasPassed()) {
            records->clear();
            return Control.End(Control.Failure(FtpError::TimedOut));
        }
        qint64 count = 0;
        if (const FtpResult read = ReadFileBefore(buffer, sizeof buffer, deadline, &count); !read) {
            records->clear();
            return read;
        }
        if (count == 0)
            break;
        total += count;
        if (total > MaxListingBytes || !parser.Feed(QByteArrayView(buffer, count), records)) {
            CloseFile();
            records->clear();
            return Control.Failure(FtpError::BadReply);
        }
    }
    parser.Finish(records);
    MakeEscapedNamesUnique(records);
    return {};
}

FtpResult FtpClient::ResolveLinks(const QByteArray& path, QList<FtpFindRecord>* records)
{
    for (FtpFindRecord& record : *records) {
        if (!record.IsLink)
            continue;
        // A link is a directory when the server lets us change into it.
        const QByteArray target = JoinRemote(path, record.RawName);
        FtpReply reply;
        FtpResult failure;
        const Entry entry = EnterFolder(target, &reply, &failure);
        if (entry == Entry::Failed)
            return failure;
        if (entry == Entry::Entered) {
            record.IsDirectory = true;
            continue;
        }
        // A link's listed size is the length of its target, not of the file.
        record.Size = -1;
        if (const FtpResult ready = ReadyFor(target); !ready)
            return ready;
        if (const FtpResult answered = Control.Exchange("SIZE " + target, &reply); !answered)
            return answered;
        if (reply.Code == 213) {
            bool ok = false;
            const qint64 size = reply.LastLine().mid(4).trimmed().toLongLong(&ok);
            if (ok && size >= 0)
                record.Size = size;
        }
        // An exact time from the facts is the link's own; the file's is the target's.
        QDateTime modified;
        if (record.HasExactTime) {
            if (const FtpResult asked = QueryModificationTime(target, &modified); !asked) {
                if (!State.LoggedIn)
                    return asked;
                record.HasExactTime = false;
            }
        }
        if (modified.isValid())
            record.SetExactTime(modified, QTimeZone::systemTimeZone());
    }
    return {};
}
