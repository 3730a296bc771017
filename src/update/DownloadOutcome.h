#pragma once

#include <QString>

// How one update download ended.
struct DownloadOutcome {
    enum class Result {
        Launched, // the new program runs in replace mode: the old one exits now
        RestartToUpdate, // the own program file is the new version: exit with UpdateRestartExitStatus
        NotOpened, // the address could not be opened or did not answer 200
        NoFolder, // no private download folder could be made
        ReadFailed, // the download broke off
        WriteFailed,
        Incomplete, // fewer or more bytes than announced, or no length announced
        TooLarge, // a length beyond the MaxDownloadBytes setting announced
        NoSpace, // less room in the download folder than the announced length
        NotNewer, // no version, the running version or an older one
        NotVerified, // no valid signature of the publisher
        LaunchFailed,
        ReplaceFailed,
        Cancelled,
    };

    Result Outcome = Result::NotOpened;
    quint32 FileVersion = 0; // packed; known from NotNewer on
    QString Reason; // the system's or the server's text, for a message or the journal
};
