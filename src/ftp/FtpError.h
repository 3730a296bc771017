#pragma once

#include <QString>

// Why an FTP call failed; the text the user sees comes from FtpErrorText.
enum class FtpError {
    None,
    InvalidArgument,
    NameNotResolved,
    ConnectionRefused,
    TimedOut,
    LoginRefused,
    ConnectionLost,
    BadReply,
    NoPassiveConnection,
    NoActiveConnection,
    TransferBroken,
    CommandRefused,
    NotConnected,
    Cancelled,
    NetworkError,
    TlsRefused,
    TlsFailed,
    CertificateRejected,
    PlainConnectionRefused,
};

// The cause in the program's language, followed by the server's reply line
// when there is one, its control characters escaped and cut to
// MaxServerTextLength. A secret in the line must be masked before.
QString FtpErrorText(FtpError error, const QString& serverLine);

constexpr qsizetype MaxServerTextLength = 256;
