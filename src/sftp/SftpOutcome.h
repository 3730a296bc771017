#pragma once

#include <QString>

// Why an SFTP call ended as it did.
enum class SftpOutcomeKind {
    Ok,
    NotConnected,
    InvalidArgument,
    NameNotResolved,
    ConnectionRefused,
    // The connection broke or the server spoke no SSH we understand.
    Network,
    TimedOut,
    Cancelled,
    // The server's key is in no known_hosts file and no pin was given.
    HostKeyUnknown,
    // The server's key differs from the one known or pinned for it.
    HostKeyChanged,
    AuthRefused,
    NotFound,
    PermissionDenied,
    // The server has no room for the file (disk full, quota).
    NoRoom,
    // The server refused the request for another reason.
    Refused,
    // The local file could not be read or written.
    LocalFailed,
};

// The result of one call: its kind, the detail the library or server gave,
// and for host key outcomes the key's fingerprint ("SHA256:…").
struct SftpOutcome {
    SftpOutcomeKind Kind = SftpOutcomeKind::Ok;
    QString Detail;
    QString Fingerprint;

    bool IsOk() const { return Kind == SftpOutcomeKind::Ok; }
    // The session cannot be used after this outcome; the client has closed it.
    bool EndsSession() const;

    static SftpOutcome Success() { return {}; }
    static SftpOutcome Failure(SftpOutcomeKind kind, const QString& detail = {})
    {
        return SftpOutcome {kind, detail, {}};
    }
};

// An operation's value together with its outcome; Value is meaningful only when Outcome is Ok.
template <typename T>
struct SftpResult {
    SftpOutcome Outcome;
    T Value {};

    bool IsOk() const { return Outcome.IsOk(); }
};

// The cause in the program's language, then the detail (control characters
// escaped, cut short) and, for host keys, the fingerprint.
QString SftpOutcomeText(const SftpOutcome& outcome);
