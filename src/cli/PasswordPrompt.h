#pragma once

#include <QString>

#include <optional>

// The FTP password for a command: TARNWELL_PASSWORD when set, otherwise asked
// for on the terminal without echo. Never taken from the command line, where
// other users of the machine could read it.
std::optional<QString> ReadPassword(const QString& prompt);
// The same for another secret, taken from the given environment variable when set.
std::optional<QString> ReadSecret(const char* environmentVariable, const QString& prompt);
