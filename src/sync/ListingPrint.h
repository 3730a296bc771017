#pragma once

#include "ftp/FtpFindRecord.h"

#include <QByteArray>
#include <QList>

// What a folder's listing shows, in one value that two listings share only
// when they show the same names, kinds, sizes and times, in any order: a
// folder reached again through a link the server shows as a plain folder
// lists what its ancestor listed.
struct ListingPrint {
    static QByteArray Of(const QList<FtpFindRecord>& records);
};
