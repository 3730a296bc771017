#pragma once

#include "jobs/JobProtocol.h"

#include <QString>
#include <QStringList>

// One sync job: a server with its login, a remote and a local location, a
// direction, an interval and the run-time state of its schedule.
struct SyncJob {
    bool PASV = false;
    bool Action = false; // set: upload (local to remote); clear: download
    bool Enabled = false;
    bool IsFile = false;
    quint16 Port = 0;    // 0 marks a free slot
    qint32 TmInterVal = 0;
    qint64 NextRun = 0;  // seconds since 1970 UTC; 0 while the job runs
    QString Host;
    QString User;
    QString Pass;
    QString RemoteDir;
    QString LocalDir;
    // FTP over TLS, and the one certificate (SHA-256) accepted instead of the
    // system's store when not empty. Job files from before TLS have neither.
    TlsMode TLS = TlsMode::Off;
    QString TLSFingerprint;
    // SFTP: the host key pinned for the server ("SHA256:…", as ssh-keygen -l
    // prints it; empty: the known_hosts files decide), and a private key
    // file with its passphrase. Job files from before SFTP have none.
    JobProtocol Protocol = JobProtocol::Ftp;
    QString SSHHostKey;
    QString SSHKeyFile;
    QString SSHKeyPass;
    // Filters of a directory job (PathFilter), and its own speed limit
    // (SpeedSchedule; empty: the program's SpeedLimit setting).
    QStringList Exclude;
    QStringList Include;
    QString SpeedLimit;
    // The saved password when it could not be unprotected on this machine:
    // kept so the save writes it back unchanged, and every run reports it.
    QString UnreadablePass;
    QString UnreadableSSHKeyPass;
    QString StatusText;

    bool IsInUse() const { return Port != 0; }
};
