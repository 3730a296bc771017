/*
 * Converts versions between dotted text and one number with the first part in the highest byte, so
 * an earlier part outweighs all later ones.
 */
#include "update/PackVersion.h"

#include "platform/DecimalText.h"

#include <QList>

quint32 PackVersion(quint32 a, quint32 b, quint32 c, quint32 d)
{
    return (a & 0xFF) << 24 | (b & 0xFF) << 16 | (c & 0xFF) << 8 | (d & 0xFF);
}

quint32 PackVersionText(QStringView text)
{
    if (text.isEmpty())
        return 0;
    const QList<QStringView> fields = text.split(u'.');
    quint32 parts[4] = {};
    for (int i = 0; i < 4 && i < fields.size(); ++i)
        parts[i] = quint32(ReadDecimal(fields.at(i)));
    return PackVersion(parts[0], parts[1], parts[2], parts[3]);
}

QString PackedVersionText(quint32 packed)
{
    return QStringLiteral("%1.%2.%3.%4").arg(packed >> 24).arg((packed >> 16) & 0xFF).arg((packed >> 8) & 0xFF).arg(packed & 0xFF);
}
