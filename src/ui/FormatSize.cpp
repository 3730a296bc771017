#include "ui/FormatSize.h"

QString FormatSize(quint64 size)
{
    constexpr quint64 Megabyte = 1'048'576;
    if (size > Megabyte) {
        // Tenths of a megabyte, truncated, then scaled in single precision:
        // the second decimal always reads 0.
        const quint64 tenths = size / 104'857;
        const float megabytes = float(qint32(quint32(tenths))) * 0.1f;
        return QString::asprintf("%.2fM", double(megabytes));
    }
    if (size > 1024)
        return QStringLiteral("%1K").arg(size / 1024);
    return QString::number(size);
}
