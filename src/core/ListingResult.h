#pragma once

#include <QString>

// How one request of a remote listing ended.
struct ListingResult {
    enum class Kind { Done, Failed, Cancelled };

    Kind Outcome = Kind::Done;
    // The server's or the connection's words on a failure.
    QString ErrorText;
    // SFTP: a connect refused for the server's host key, as one in no
    // known_hosts file or as one other than the known or pinned key.
    enum class KeyRefusal { None, Unknown, Changed };
    KeyRefusal HostKey = KeyRefusal::None;
    // The key the server showed, "SHA256:…", where it was refused.
    QString Fingerprint;

    bool Succeeded() const { return Outcome == Kind::Done; }
};
