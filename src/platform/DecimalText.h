#pragma once

#include <QByteArrayView>
#include <QStringView>

// Reads a decimal integer the way the C library's strtol family does: leading
// blanks and one sign allowed, stops at the first non-digit, no digits give 0.
// Values beyond 64 bits saturate instead of wrapping.
qint64 ReadDecimal(QStringView text);
qint64 ReadDecimal(QByteArrayView text);
