#pragma once

#include <QString>

#include <optional>

// How a connection is protected: not at all, TLS asked for after the
// greeting (AUTH TLS), or TLS from the first byte (usually port 990).
enum class TlsMode { Off, Explicit, Implicit };

// "off", "explicit" or "implicit", as job files and command lines spell it.
QString TlsModeName(TlsMode mode);
// The mode a name stands for, in any letter case; none for another text.
std::optional<TlsMode> TlsModeFromName(const QString& name);

// The port a mode listens on unless told otherwise.
constexpr quint16 DefaultFtpPort(TlsMode mode)
{
    return mode == TlsMode::Implicit ? 990 : 21;
}
