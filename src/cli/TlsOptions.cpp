/*
 * Declares the two TLS options on a command's parser, then turns what was typed into a mode and a
 * canonical fingerprint. AddTo comes before the command line is parsed, Read after it; a status
 * from Read tells the caller to stop with it.
 */
#include "cli/TlsOptions.h"

#include "cli/CommandParser.h"
#include "ftp/CertificateFingerprint.h"

void TlsOptions::AddTo(CommandParser& parser)
{
    parser.AddValue(QStringLiteral("tls"),
        QStringLiteral("FTP over TLS: explicit (AUTH TLS) or implicit (port 990 unless --port is given)."),
        QStringLiteral("MODE"));
    parser.AddValue(QStringLiteral("tls-fingerprint"),
        QStringLiteral("With --tls: accept the server's certificate with this SHA-256 fingerprint, and no other, "
                       "instead of checking it against the system's store."),
        QStringLiteral("SHA256"));
}

std::optional<int> TlsOptions::Read(const CommandParser& parser)
{
    if (const std::optional<QString> mode = parser.Value(QStringLiteral("tls"))) {
        const std::optional<TlsMode> chosen = TlsModeFromName(*mode);
        // A name that reads as Off is refused too: plain FTP is had by leaving --tls out.
        if (!chosen || *chosen == TlsMode::Off)
            return UsageError(QStringLiteral("--tls takes explicit or implicit"));
        Mode = *chosen;
    }
    if (const std::optional<QString> fingerprint = parser.Value(QStringLiteral("tls-fingerprint"))) {
        if (Mode == TlsMode::Off)
            return UsageError(QStringLiteral("--tls-fingerprint needs --tls"));
        Fingerprint = CertificateFingerprint::Normalized(*fingerprint);
        // An empty Fingerprint would mean the system's store, so text that is no fingerprint must
        // end here rather than quietly change the check.
        if (Fingerprint.isEmpty())
            return UsageError(QStringLiteral("--tls-fingerprint takes a SHA-256 fingerprint: 32 bytes in hex, colons optional"));
    }
    return std::nullopt;
}
