#pragma once

#include "ftp/TlsMode.h"

#include <QString>

#include <optional>

class CommandParser;

// --tls explicit|implicit and --tls-fingerprint SHA256, as add and ls take them.
struct TlsOptions {
    TlsMode Mode = TlsMode::Off;
    QString Fingerprint; // canonical, "AB:CD:..."; empty: the system's store

    static void AddTo(CommandParser& parser);
    // Empty when the options are sound; otherwise the usage status, its reason printed.
    std::optional<int> Read(const CommandParser& parser);
};
