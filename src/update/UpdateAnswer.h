#pragma once

#include <QString>

// The values of an update check's answer that the program uses. An answer
// that does not begin with "<?" has none: its version reads as 0.
struct UpdateAnswer {
    quint32 OfferedVersion = 0; // packed
    QString PageAddress; // "update": a page about the new version
    QString DownloadAddress; // "UpdateFile"

    static UpdateAnswer FromText(const QString& text);
};
