// Where FtpClient's server stands: the login folder, or the folder it last
// changed into. It goes back only when a relative path needs the login folder.
#include "ftp/FtpClient.h"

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

FtpResult FtpClient::CurrentDirectory(QByteArray* directory)
{
    if (State.LoginFolder.isEmpty()) {
        FtpReply reply;
        if (const FtpResult answered = Control.Exchange("PWD", &reply); !answered)
            return answered;
        if (reply.Code != 257 || !ParseQuotedDirectory(reply.LastLine(), &State.LoginFolder))
            return Control.Failure(FtpError::BadReply, reply.LastLine());
    }
    *directory = State.LoginFolder;
    return {};
}

FtpResult FtpClient::ReturnToLoginFolder()
{
    if (State.Away.isEmpty())
        return {};
    FtpReply reply;
    if (const FtpResult answered = Control.Exchange("CWD " + State.LoginFolder, &reply); !answered)
        return answered;
    // Relative paths would now reach the wrong folder; start afresh instead.
    if (!reply.IsPositive())
        return Control.End(Control.Failure(FtpError::CommandRefused, reply.LastLine()));
    State.Away.clear();
    State.AwayResolved.clear();
    return {};
}

FtpResult FtpClient::ReadyFor(const QByteArray& path)
{
    return path.startsWith('/') ? FtpResult() : ReturnToLoginFolder();
}

FtpClient::Entry FtpClient::EnterFolder(const QByteArray& path, FtpReply* reply, FtpResult* failure, bool listingFollows)
{
    // Entered by the command just before: nothing can have moved it since.
    if (!State.Away.isEmpty() && State.Away == path && State.EnteredAt == Control.CommandsSent())
        return Entry::Entered;
    // The way back has to be known before the server leaves the login folder.
    QByteArray home;
    *failure = CurrentDirectory(&home);
    if (*failure)
        *failure = ReadyFor(path);
    const Deadline deadline = Control.ReplyDeadline();
    const QByteArray command = "CWD " + path;
    if (*failure)
        *failure = listingFollows ? SendWithEpsvAhead(command, deadline) : Control.Send({command}, deadline);
    if (*failure)
        *failure = Control.Read(reply, deadline);
    if (!*failure)
        return Entry::Failed;
    // A refused CWD leaves the server where it was.
    if (!reply->IsPositive())
        return Entry::Refused;
    State.Away = path;
    State.AwayResolved.clear();
    State.EnteredAt = Control.CommandsSent();
    return Entry::Entered;
}

FtpResult FtpClient::ResolveDirectory(const QByteArray& path, QByteArray* resolved)
{
    if (!State.LoggedIn)
        return NotConnected();
    if (const FtpResult sendable = Sendable(path); !sendable)
        return sendable;
    FtpReply reply;
    FtpResult failure;
    switch (EnterFolder(path, &reply, &failure)) {
    case Entry::Entered:
        break;
    case Entry::Refused:
        return Control.Failure(FtpError::CommandRefused, reply.LastLine());
    case Entry::Failed:
        return failure;
    }
    if (State.AwayResolved.isEmpty()) {
        FtpReply where;
        if (const FtpResult answered = Control.Exchange("PWD", &where); !answered)
            return answered;
        if (where.Code != 257 || !ParseQuotedDirectory(where.LastLine(), &State.AwayResolved))
            return Control.Failure(FtpError::BadReply, where.LastLine());
        // Asking where it is leaves the server where it was.
        State.EnteredAt = Control.CommandsSent();
    }
    *resolved = State.AwayResolved;
    return {};
}

FtpResult FtpClient::FolderIdentity(const QByteArray& path, QByteArray* identity)
{
    if (const FtpResult sendable = Sendable(path); !sendable)
        return sendable;
    if (State.LoggedIn && State.Features.Mlst && State.Features.MlstFactsEnabled.contains("unique")) {
        if (const FtpResult ready = ReadyFor(path); !ready)
            return ready;
        const Deadline deadline = Control.ReplyDeadline();
        FtpReply reply;
        if (const FtpResult sent = SendWithEpsvAhead(path.isEmpty() ? QByteArray("MLST") : "MLST " + path, deadline); !sent)
            return sent;
        if (const FtpResult answered = Control.Read(&reply, deadline); !answered)
            return answered;
        if (UniqueOfFolder(reply, identity))
            return {};
        // Some servers (Pure-FTPd) describe a link itself, not the folder it
        // leads to; inside it, a bare MLST describes that folder (asked already for the login folder).
        FtpReply inside;
        FtpResult failure;
        const Entry entry = path.isEmpty() ? Entry::Refused : EnterFolder(path, &inside, &failure);
        if (entry == Entry::Failed)
            return failure;
        if (entry == Entry::Entered) {
            if (const FtpResult answered = Control.Exchange("MLST", &inside); !answered)
                return answered;
            // Asking leaves the server where it was.
            State.EnteredAt = Control.CommandsSent();
            if (UniqueOfFolder(inside, identity))
                return {};
        }
    }
    QByteArray resolved;
    if (const FtpResult found = ResolveDirectory(path, &resolved); !found)
        return found;
    *identity = "path:" + resolved;
    return {};
}
