#pragma once

#include <QByteArray>
#include <QString>

// Remote paths always use "/"; joining must not double it after a root "/".
inline QString JoinRemote(const QString& directory, const QString& name)
{
    if (directory.endsWith(u'/'))
        return directory + name;
    return directory + u'/' + name;
}

inline QByteArray JoinRemoteBytes(const QByteArray& directory, const QByteArray& name)
{
    if (directory.endsWith('/'))
        return directory + name;
    return directory + '/' + name;
}
