// FtpClient's commands for exact file times: MDTM and MFMT.
#include "ftp/FtpClient.h"

#include "ftp/FtpTimeValue.h"

const FtpFeatures& FtpClient::Features() const
{
    return ServerFeatures;
}

FtpResult FtpClient::ModificationTime(const QString& path, QDateTime* utc)
{
    QByteArray pathBytes;
    return EncodeText(path, &pathBytes) ? ModificationTime(pathBytes, utc) : Failure;
}

FtpResult FtpClient::ModificationTime(const QByteArray& path, QDateTime* utc)
{
    return Outcome(CheckSendable(path) && QueryModificationTime(path, utc));
}

FtpResult FtpClient::ModificationTimeBeforeTransfer(const QByteArray& path, QDateTime* utc)
{
    if (!Connected || !Passive || EpsvRefused || PassiveReplyPending || Direction != Transfer::None)
        return ModificationTime(path, utc);
    if (!CheckSendable(path) || !ReadyFor(path))
        return Failure;
    const Deadline deadline = Deadline::AfterMilliseconds(Limits.ReplyMilliseconds);
    const QByteArray query = "MDTM " + path;
    if (!SendCommands({query, "EPSV"}, deadline))
        return Failure;
    PassiveReplyPending = true;
    return Outcome(ReadModificationTime(deadline, utc));
}

bool FtpClient::QueryModificationTime(const QByteArray& path, QDateTime* utc)
{
    if (!Connected)
        return Fail(FtpError::NotConnected);
    if (!ReadyFor(path))
        return false;
    const Deadline deadline = Deadline::AfterMilliseconds(Limits.ReplyMilliseconds);
    return SendCommand("MDTM " + path, deadline) && ReadModificationTime(deadline, utc);
}

bool FtpClient::ReadModificationTime(const Deadline& deadline, QDateTime* utc)
{
    FtpReply reply;
    if (!ReadReply(&reply, deadline))
        return false;
    if (reply.Code != 213)
        return Fail(FtpError::CommandRefused, reply.LastLine());
    const QDateTime time = FtpTimeValue::Parse(reply.LastLine().mid(4).trimmed());
    if (!time.isValid())
        return Fail(FtpError::BadReply, reply.LastLine());
    *utc = time;
    return true;
}

FtpResult FtpClient::SetModificationTime(const QString& path, const QDateTime& utc)
{
    QByteArray pathBytes;
    return EncodeText(path, &pathBytes) ? SetModificationTime(pathBytes, utc) : Failure;
}

FtpResult FtpClient::SetModificationTime(const QByteArray& pathBytes, const QDateTime& utc)
{
    if (!Connected)
        return Outcome(Fail(FtpError::NotConnected));
    if (!ServerFeatures.Mfmt || !utc.isValid())
        return Outcome(Fail(FtpError::CommandRefused));
    if (!CheckSendable(pathBytes) || !ReadyFor(pathBytes))
        return Failure;
    FtpReply reply;
    if (!Exchange("MFMT " + FtpTimeValue::Format(utc) + ' ' + pathBytes, &reply))
        return Failure;
    return Outcome(reply.Code == 213 || Fail(FtpError::CommandRefused, reply.LastLine()));
}
