#pragma once

#include <QString>

// The size text of a file row: bytes up to 1024, whole kilobytes up to a
// megabyte, megabytes in tenths (shown with two decimals) above.
QString FormatSize(quint64 size);
