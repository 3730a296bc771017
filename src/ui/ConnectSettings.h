#pragma once

#include "jobs/JobProtocol.h"

#include <QString>

// A server as the connect bar names it.
struct ConnectSettings {
    QString Host;
    QString User;
    QString Password;
    quint32 Port = 21;
    bool Passive = false;
    TlsMode Tls = TlsMode::Off;
    // The certificate pinned by the job the bar was filled from; the bar shows no field for it.
    QString TlsFingerprint;
    JobProtocol Protocol = JobProtocol::Ftp;
    // SFTP: the host key pinned by the job or trusted in the browser, and the
    // job's key file and passphrase; the bar shows no field for them either.
    QString SshHostKey;
    QString SshKeyFile;
    QString SshKeyPass;
};
