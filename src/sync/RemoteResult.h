#pragma once

#include <QString>

// How one call on a run's connection ended.
enum class RemoteResultKind {
    Done,
    // The server said no to this request; the connection serves the next one.
    Refused,
    // The server has no room for the file (FTP 452 and 552): no other file can fare better.
    NoRoom,
    // The connection failed or is gone (never made, timed out, lost, cancelled).
    Broken,
};

// A call's result with its cause, the text in the program's language.
struct RemoteResult {
    RemoteResultKind Kind = RemoteResultKind::Done;
    QString Text;

    explicit operator bool() const { return Kind == RemoteResultKind::Done; }

    static RemoteResult Fail(RemoteResultKind kind, const QString& text) { return RemoteResult {kind, text}; }
};
