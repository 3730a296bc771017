#pragma once

#include "ftp/FtpFindRecord.h"
#include "ftp/RemotePath.h"

#include <QByteArray>
#include <QString>

// A remote path twice over: the bytes every command about it sends, and
// text for status lines and failures. A listed entry adds the bytes it was
// listed with, so a name the code page cannot decode reaches the server as
// the server spelt it.
struct ServerPath {
    QString Text;
    QByteArray Bytes;

    ServerPath Join(const QString& name, const QByteArray& nameBytes) const
    {
        return ServerPath {JoinRemote(Text, name), JoinRemote(Bytes, nameBytes)};
    }
    ServerPath Join(const FtpFindRecord& record) const { return Join(record.Name, record.RawName); }
};
