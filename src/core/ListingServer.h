#pragma once

#include "jobs/JobProtocol.h"

#include <QString>

// A server to browse, with the login and the connection's choices.
struct ListingServer {
    QString Host;
    QString User;
    QString Password;
    quint16 Port = 21;
    bool Passive = false;
    TlsMode Tls = TlsMode::Off;
    // The one certificate (SHA-256) taken instead of the system's store; empty for none.
    QString TlsFingerprint;
    JobProtocol Protocol = JobProtocol::Ftp;
    // SFTP: the host key pinned ("SHA256:…"; empty: the known_hosts files
    // decide), and a key file with its passphrase.
    QString SshHostKey;
    QString SshKeyFile;
    QString SshKeyPass;
};
