#pragma once

#include "ftp/TlsMode.h"

#include <QString>

// How a job reaches its server. FTPS is FTP with a TlsMode other than off,
// the way job files kept it before SFTP.
enum class JobProtocol { Ftp, Sftp };

// What the job file's Protocol key names; FTPS stays FTP with TLS.
struct ProtocolChoice {
    JobProtocol Protocol = JobProtocol::Ftp;
    TlsMode Tls = TlsMode::Off;
};

// "ftp", "ftps" or "sftp", as job files and command lines spell them.
QString ProtocolName(JobProtocol protocol, TlsMode tls);
// The Protocol key's value over the TLS key's mode. An empty value or "ftp"
// leaves the TLS key alone; "ftps" asks for explicit TLS where the TLS key
// gives none, and so does any unknown word, so that a typo never sends the
// password in clear text.
ProtocolChoice ReadProtocol(const QString& name, TlsMode tls);

constexpr quint16 DefaultSftpPort = 22;

// The port a protocol listens on unless told otherwise.
constexpr quint16 DefaultPort(JobProtocol protocol, TlsMode tls)
{
    return protocol == JobProtocol::Sftp ? DefaultSftpPort : DefaultFtpPort(tls);
}

// The port after a change of protocol: the old default becomes the new one,
// a port of the user's own stays.
constexpr quint32 PortAfterChange(quint32 port, ProtocolChoice before, ProtocolChoice after)
{
    return port == DefaultPort(before.Protocol, before.Tls) ? DefaultPort(after.Protocol, after.Tls) : port;
}
