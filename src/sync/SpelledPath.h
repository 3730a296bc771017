#pragma once

#include "ftp/FtpFindRecord.h"
#include "sync/RemoteResult.h"
#include "sync/ServerPath.h"

#include <QList>
#include <QString>

#include <functional>

class RunConnection;

// A remote path as a job or a command line gives it: each name spelt as the
// listing spells it, so a name the code page cannot decode reads "%B1%B8"
// (or "%B1%B8%~2"). Finding the server's bytes of such a name takes its
// folder's listing; other names are only encoded.
struct SpelledPathSteps {
    // The name's bytes in the server's code page; a failure when it has none.
    std::function<RemoteResult(const QString& name, QByteArray* bytes)> Encode;
    // The entries of a folder given as the server's bytes.
    std::function<RemoteResult(const QByteArray& folder, QList<FtpFindRecord>* records)> List;

    // Both steps on a run's connection.
    static SpelledPathSteps Of(RunConnection& connection);
};

// A failure when a name cannot be sent at all; a spelt name that no listing
// holds is sent as its text encodes, so the server says what is missing.
RemoteResult ResolveSpelledPath(const QString& text, const SpelledPathSteps& steps, ServerPath* path);
