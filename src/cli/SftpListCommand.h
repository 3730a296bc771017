#pragma once

#include <QString>

#include <optional>

struct SshOptions;

// ls --sftp: lists a folder of an SFTP server as ls lists an FTP one. The
// login is the local account's name unless user is given; an empty path is
// the login's own folder.
int ListSftpFolder(const QString& host, quint16 port, const std::optional<QString>& user, const QString& path,
    const SshOptions& ssh);
