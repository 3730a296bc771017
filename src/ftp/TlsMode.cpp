/*
 * Converts TLS modes to names and back; parsing compares with the very names that are printed, so
 * both directions agree.
 */
#include "ftp/TlsMode.h"

QString TlsModeName(TlsMode mode)
{
    switch (mode) {
    case TlsMode::Off:
        break;
    case TlsMode::Explicit:
        return QStringLiteral("explicit");
    case TlsMode::Implicit:
        return QStringLiteral("implicit");
    }
    return QStringLiteral("off");
}

std::optional<TlsMode> TlsModeFromName(const QString& name)
{
    // A mode missing from this list could be printed but not parsed.
    for (const TlsMode mode : {TlsMode::Off, TlsMode::Explicit, TlsMode::Implicit}) {
        if (name.compare(TlsModeName(mode), Qt::CaseInsensitive) == 0)
            return mode;
    }
    return std::nullopt;
}
