// Where FtpClient's server stands: the login folder, or the folder it last
// changed into. It goes back only when a relative path needs the login folder.
#include "ftp/FtpClient.h"

#include <QTimeZone>

#include "ftp/RemotePath.h"

namespace {

// The directory of "257 "/a ""quoted"" dir" is current directory".
bool ParseQuotedDirectory(const QByteArray& line, QByteArray* directory)
{
    const qsizetype open = line.indexOf('"');
    if (open < 0)
        return false;
    QByteArray result;
    for (qsizetype at = open + 1; at < line.size(); ++at) {
        if (line[at] != '"') {
            result.append(line[at]);
        } else if (at + 1 < line.size() && line[at + 1] == '"') {
            result.append('"');
            ++at;
        } else {
            *directory = result;
            return true;
        }
    }
    return false;
}

// The facts of an MLST line name a folder (type=dir, cdir or pdir).
bool DescribesAFolder(const QByteArray& lowerFacts)
{
    for (const QByteArray& fact : lowerFacts.trimmed().split(';')) {
        if (fact.startsWith("type="))
            return fact == "type=dir" || fact == "type=cdir" || fact == "type=pdir";
    }
    return false;
}

// The unique fact of "250-..." / " type=dir;unique=...; path" / "250 End",
// where the facts describe a folder.
bool UniqueOfFolder(const FtpReply& reply, QByteArray* identity)
{
    if (reply.Code != 250)
        return false;
    for (const QByteArray& line : std::as_const(reply.Lines)) {
        const QByteArray lower = line.toLower();
        const qsizetype at = lower.indexOf("unique=");
        if (at < 0 || !DescribesAFolder(lower))
            continue;
        const qsizetype end = lower.indexOf(';', at);
        *identity = "unique:" + line.mid(at + 7, end < 0 ? -1 : end - at - 7);
        return true;
    }
    return false;
}

} // namespace

bool FtpClient::CurrentDirectory(QByteArray* directory)
{
    if (WorkingDirectory.isEmpty()) {
        FtpReply reply;
        if (!Exchange("PWD", &reply))
            return false;
        if (reply.Code != 257 || !ParseQuotedDirectory(reply.LastLine(), &WorkingDirectory))
            return Fail(FtpError::BadReply, reply.LastLine());
    }
    *directory = WorkingDirectory;
    return true;
}

bool FtpClient::ReturnToLoginFolder()
{
    if (Away.isEmpty())
        return true;
    FtpReply reply;
    if (!Exchange("CWD " + WorkingDirectory, &reply))
        return false;
    if (!reply.IsPositive()) {
        // Relative paths would now reach the wrong folder; start afresh instead.
        Fail(FtpError::CommandRefused, reply.LastLine());
        Disconnect();
        return false;
    }
    Away.clear();
    AwayResolved.clear();
    return true;
}

bool FtpClient::ReadyFor(const QByteArray& path)
{
    return path.startsWith('/') || ReturnToLoginFolder();
}

FtpClient::Entry FtpClient::EnterFolder(const QByteArray& path, FtpReply* reply)
{
    // Entered by the command just before: nothing can have moved it since.
    if (!Away.isEmpty() && Away == path && EnteredAt == CommandCount)
        return Entry::Entered;
    // The way back has to be known before the server leaves the login folder.
    QByteArray home;
    if (!CurrentDirectory(&home) || !ReadyFor(path) || !Exchange("CWD " + path, reply))
        return Entry::Failed;
    // A refused CWD leaves the server where it was.
    if (!reply->IsPositive())
        return Entry::Refused;
    Away = path;
    AwayResolved.clear();
    EnteredAt = CommandCount;
    return Entry::Entered;
}

FtpResult FtpClient::ResolveDirectory(const QByteArray& path, QByteArray* resolved)
{
    return Outcome(ResolveFolder(path, resolved));
}

bool FtpClient::ResolveFolder(const QByteArray& path, QByteArray* resolved)
{
    if (!Connected)
        return Fail(FtpError::NotConnected);
    if (!CheckSendable(path))
        return false;
    FtpReply reply;
    switch (EnterFolder(path, &reply)) {
    case Entry::Entered:
        break;
    case Entry::Refused:
        return Fail(FtpError::CommandRefused, reply.LastLine());
    case Entry::Failed:
        return false;
    }
    if (AwayResolved.isEmpty()) {
        FtpReply where;
        if (!Exchange("PWD", &where))
            return false;
        if (where.Code != 257 || !ParseQuotedDirectory(where.LastLine(), &AwayResolved))
            return Fail(FtpError::BadReply, where.LastLine());
        // Asking where it is leaves the server where it was.
        EnteredAt = CommandCount;
    }
    *resolved = AwayResolved;
    return true;
}

FtpResult FtpClient::FolderIdentity(const QByteArray& path, QByteArray* identity)
{
    return Outcome(IdentifyFolder(path, identity));
}

bool FtpClient::IdentifyFolder(const QByteArray& path, QByteArray* identity)
{
    if (!CheckSendable(path))
        return false;
    if (Connected && ServerFeatures.Mlst && ServerFeatures.MlstFactsEnabled.contains("unique")) {
        FtpReply reply;
        if (!ReadyFor(path) || !Exchange(path.isEmpty() ? QByteArray("MLST") : "MLST " + path, &reply))
            return false;
        if (UniqueOfFolder(reply, identity))
            return true;
        // Some servers (Pure-FTPd) describe a link itself, not the folder it
        // leads to; inside it, a bare MLST describes that folder (asked already for the login folder).
        FtpReply inside;
        const Entry entry = path.isEmpty() ? Entry::Refused : EnterFolder(path, &inside);
        if (entry == Entry::Failed)
            return false;
        if (entry == Entry::Entered) {
            if (!Exchange("MLST", &inside))
                return false;
            // Asking leaves the server where it was.
            EnteredAt = CommandCount;
            if (UniqueOfFolder(inside, identity))
                return true;
        }
    }
    QByteArray resolved;
    if (!ResolveFolder(path, &resolved))
        return false;
    *identity = "path:" + resolved;
    return true;
}

bool FtpClient::ResolveLinks(const QByteArray& path, QList<FtpFindRecord>* records)
{
    for (FtpFindRecord& record : *records) {
        if (!record.IsLink)
            continue;
        // A link is a directory when the server lets us change into it.
        const QByteArray target = JoinRemote(path, record.RawName);
        FtpReply reply;
        const Entry entry = EnterFolder(target, &reply);
        if (entry == Entry::Failed)
            return false;
        if (entry == Entry::Entered) {
            record.IsDirectory = true;
            continue;
        }
        // A link's listed size is the length of its target, not of the file.
        record.Size = -1;
        if (!ReadyFor(target) || !Exchange("SIZE " + target, &reply))
            return false;
        if (reply.Code == 213) {
            bool ok = false;
            const qint64 size = reply.LastLine().mid(4).trimmed().toLongLong(&ok);
            if (ok && size >= 0)
                record.Size = size;
        }
        // An exact time from the facts is the link's own; the file's is the target's.
        QDateTime modified;
        if (record.HasExactTime && !QueryModificationTime(target, &modified)) {
            if (!Connected)
                return false;
            record.HasExactTime = false;
        }
        if (modified.isValid())
            record.SetExactTime(modified, QTimeZone::systemTimeZone());
    }
    return true;
}
