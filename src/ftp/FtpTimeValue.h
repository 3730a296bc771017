#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>

// The time values of MDTM, MFMT and the "modify" fact: YYYYMMDDHHMMSS with
// optional fractions of a second, always in UTC.
namespace FtpTimeValue {

// Invalid when text is no such value.
QDateTime Parse(QByteArrayView text);
// Whole seconds; the fraction is dropped.
QByteArray Format(const QDateTime& time);

} // namespace FtpTimeValue
