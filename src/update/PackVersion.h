#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>

// A version a.b.c.d in 32 bits, each part kept to its low 8 bits; packed
// versions compare as unsigned numbers.
quint32 PackVersion(quint32 a, quint32 b, quint32 c, quint32 d);

// A version text such as "1.3" (read as 1.3.0.0): its first four fields split
// at ".", each read as a decimal number; missing or unreadable fields give 0.
quint32 PackVersionText(QStringView text);
// "a.b.c.d" of a packed version.
QString PackedVersionText(quint32 packed);
