#pragma once

#include "platform/CalendarTime.h"

#include <QByteArray>
#include <QString>

// One entry of a listed remote folder, whichever protocol listed it: the
// name as shown and as the server spells it, and what the listing said.
struct ListedEntry {
    // The name as text; bytes the server's code page does not decode are spelt "%XX" (NameEscaped).
    QString Name;
    // The name's bytes as listed: what every request about the entry sends.
    QByteArray RawName;
    bool NameEscaped = false;
    bool IsDirectory = false;
    bool IsLink = false;
    QString LinkTarget;
    // -1 where neither the listing nor a size query gave one.
    qint64 Size = -1;
    // Date and time as listed, without time-zone conversion.
    CalendarTime LastWrite;
    bool HasListedYear = false;
    // The listing gave the time to the second.
    bool HasExactTime = false;
};
