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
};

// The cause in the program's language, followed by the server's reply line
// when there is one.
QString FtpErrorText(FtpError error, const QString& serverLine);
