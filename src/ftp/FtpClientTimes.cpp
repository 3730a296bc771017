// FtpClient's commands for exact file times: MDTM and MFMT.
#include "ftp/FtpClient.h"

#include "ftp/FtpTimeValue.h"

const FtpFeatures& FtpClient::Features() const
{
    return State.Features;
}

FtpResult FtpClient::ModificationTime(const QString& path, QDateTime* utc)
{
    return WithBytes(path, [&](const QByteArray& bytes) { return ModificationTime(bytes, utc); });
}

FtpResult FtpClient::ModificationTime(const QByteArray& path, QDateTime* utc)
{
    const FtpResult sendable = Sendable(path);
    return sendable ? QueryModificationTime(path, utc) : sendable;
}

// Saves a round trip when a transfer follows: EPSV goes out in the same write as MDTM, and only
// the MDTM reply is read here. The EPSV reply stays outstanding until OpenPassive takes it, or
// until the next send reads and drops it.
FtpResult FtpClient::ModificationTimeBeforeTransfer(const QByteArray& path, QDateTime* utc)
{
    // The plain query serves when EPSV cannot go ahead, for example in active mode, during a
    // transfer or with a reply already outstanding. Without a login it also ends there, as
    // NotConnected.
    if (!MaySendEpsvAhead())
        return ModificationTime(path, utc);
    if (const FtpResult sendable = Sendable(path); !sendable)
        return sendable;
    if (const FtpResult ready = ReadyFor(path); !ready)
        return ready;
    const Deadline deadline = Control.ReplyDeadline();
    if (const FtpResult sent = SendWithEpsvAhead("MDTM " + path, deadline); !sent)
        return sent;
    return ReadModificationTime(deadline, utc);
}

FtpResult FtpClient::QueryModificationTime(const QByteArray& path, QDateTime* utc)
{
    if (!State.LoggedIn)
        return NotConnected();
    if (const FtpResult ready = ReadyFor(path); !ready)
        return ready;
    const Deadline deadline = Control.ReplyDeadline();
    const QByteArray query = "MDTM " + path;
    if (const FtpResult sent = Control.Send({query}, deadline); !sent)
        return sent;
    return ReadModificationTime(deadline, utc);
}

FtpResult FtpClient::ReadModificationTime(const Deadline& deadline, QDateTime* utc)
{
    FtpReply reply;
    if (const FtpResult answered = Control.Read(&reply, deadline); !answered)
        return answered;
    if (reply.Code != 213)
        return Control.Failure(FtpError::CommandRefused, reply.LastLine());
    // Skips the three digits of the code and the separator: "213 20240131120000" leaves
    // "20240131120000". The caller's utc is written only after the parsed time proves valid, so a
    // failure leaves it as it was.
    const QDateTime time = FtpTimeValue::Parse(reply.LastLine().mid(4).trimmed());
    if (!time.isValid())
        return Control.Failure(FtpError::BadReply, reply.LastLine());
    *utc = time;
    return {};
}

FtpResult FtpClient::SetModificationTime(const QString& path, const QDateTime& utc)
{
    return WithBytes(path, [&](const QByteArray& bytes) { return SetModificationTime(bytes, utc); });
}

FtpResult FtpClient::SetModificationTime(const QByteArray& path, const QDateTime& utc)
{
    QByteArray line;
    if (const FtpResult ready = TimeSetting(path, utc, &line); !ready)
        return ready;
    FtpReply reply;
    if (const FtpResult answered = Control.Exchange(line, &reply); !answered)
        return answered;
    return reply.Code == 213 ? FtpResult() : Control.Failure(FtpError::CommandRefused, reply.LastLine());
}

// Success means only that the line is queued. It leaves with the next command's write, and because
// its refusal is FtpError::None, a server that rejects it goes unnoticed; use SetModificationTime
// where the outcome matters.
FtpResult FtpClient::SetModificationTimeUnanswered(const QByteArray& path, const QDateTime& utc)
{
    QByteArray line;
    if (const FtpResult ready = TimeSetting(path, utc, &line); !ready)
        return ready;
    Control.SendWithNext(line, FtpError::None);
    return {};
}

FtpResult FtpClient::TimeSetting(const QByteArray& path, const QDateTime& utc, QByteArray* line)
{
    if (!State.LoggedIn)
        return NotConnected();
    // Fails without sending anything, so this CommandRefused carries no server line and no reply
    // code.
    if (!State.Features.Mfmt || !utc.isValid())
        return Control.Failure(FtpError::CommandRefused);
    if (const FtpResult sendable = Sendable(path); !sendable)
        return sendable;
    if (const FtpResult ready = ReadyFor(path); !ready)
        return ready;
    *line = "MFMT " + FtpTimeValue::Format(utc) + ' ' + path;
    return {};
}
