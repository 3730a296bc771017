#pragma once

#include "core/ListingServer.h"

#include <QString>

#include <optional>

struct SshOptions;

// The SFTP server ls --sftp lists, with the login's secrets read: the local
// account's name unless user is given, the password and the key's passphrase
// as SshOptions reads them.
ListingServer SftpListingServer(const QString& host, quint16 port, const std::optional<QString>& user, const SshOptions& ssh);
