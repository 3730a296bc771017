#pragma once

#include "ftp/FtpError.h"

#include <QString>

// What one FTP call came to: success, or why it failed with the code and
// line of the server's reply that refused it (or the system's error text).
struct FtpResult {
    FtpError Error = FtpError::None;
    // 552 for a full disk; 0 when no reply made the call fail.
    int ReplyCode = 0;
    // The server's reply line in its code page, the password masked; or
    // the system's text for a network error. Empty when there is neither.
    QString Detail;

    static FtpResult Failure(FtpError error, const QString& detail = {}, int replyCode = 0)
    {
        return FtpResult {error, replyCode, detail};
    }

    explicit operator bool() const { return Error == FtpError::None; }
    // The text the user sees: the cause, then the server's line.
    QString Text() const { return FtpErrorText(Error, Detail); }
};
