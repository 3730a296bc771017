/*
 * Turns a job's protocol and TLS mode into the word a job file holds, and reads that word back;
 * FTPS exists here only as FTP with a TLS mode set.
 */
#include "jobs/JobProtocol.h"

QString ProtocolName(JobProtocol protocol, TlsMode tls)
{
    if (protocol == JobProtocol::Sftp)
        return QStringLiteral("sftp");
    return tls == TlsMode::Off ? QStringLiteral("ftp") : QStringLiteral("ftps");
}

ProtocolChoice ReadProtocol(const QString& name, TlsMode tls)
{
    const QString word = name.trimmed();
    if (word.compare(QLatin1String("sftp"), Qt::CaseInsensitive) == 0)
        return {JobProtocol::Sftp, tls};
    if (word.isEmpty() || word.compare(QLatin1String("ftp"), Qt::CaseInsensitive) == 0)
        return {JobProtocol::Ftp, tls};
    return {JobProtocol::Ftp, tls == TlsMode::Off ? TlsMode::Explicit : tls};
}
