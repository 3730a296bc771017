#pragma once

#include "ftp/FtpFindRecord.h"

// One entry of a remote directory as the remote browser and `ls` show it:
// the whole listed record, its name's bytes included, so that a folder the
// code page cannot decode can still be opened. A file's size was asked for
// where the listing gave none.
struct RemoteEntry {
    FtpFindRecord Listed;
};
