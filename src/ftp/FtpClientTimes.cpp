// FtpClient's commands for exact file times: MDTM and MFMT.
#include "ftp/FtpClient.h"

#include "ftp/FtpTimeValue.h"

const FtpFeatures& FtpClient::Features() const
{
    return ServerFeatures;
}

bool FtpClient::ModificationTime(const QString& path, QDateTime* utc)
{
    QByteArray pathBytes;
    return Encode(path, &pathBytes) && ModificationTime(pathBytes, utc);
}

bool FtpClient::ModificationTime(const QByteArray& path, QDateTime* utc)
{
    return CheckSendable(path) && QueryModificationTime(path, utc);
}

bool FtpClient::QueryModificationTime(const QByteArray& path, QDateTime* utc)
{
    if (!Connected)
        return Fail(FtpError::NotConnected);
    FtpReply reply;
    if (!Exchange("MDTM " + path, &reply))
        return false;
    if (reply.Code != 213)
        return Fail(FtpError::CommandRefused, reply.LastLine());
    const QDateTime time = FtpTimeValue::Parse(reply.LastLine().mid(4).trimmed());
    if (!time.isValid())
        return Fail(FtpError::BadReply, reply.LastLine());
    *utc = time;
    return true;
}

bool FtpClient::SetModificationTime(const QString& path, const QDateTime& utc)
{
    QByteArray pathBytes;
    return Encode(path, &pathBytes) && SetModificationTime(pathBytes, utc);
}

bool FtpClient::SetModificationTime(const QByteArray& pathBytes, const QDateTime& utc)
{
    if (!Connected)
        return Fail(FtpError::NotConnected);
    if (!ServerFeatures.Mfmt || !utc.isValid())
        return Fail(FtpError::CommandRefused);
    if (!CheckSendable(pathBytes))
        return false;
    FtpReply reply;
    if (!Exchange("MFMT " + FtpTimeValue::Format(utc) + ' ' + pathBytes, &reply))
        return false;
    return reply.Code == 213 || Fail(FtpError::CommandRefused, reply.LastLine());
}
