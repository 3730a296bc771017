/*
 * Each record becomes one line of bytes, and the sorted lines go through SHA-256, so the order of
 * the listing does not matter while a repeated record still counts.
 */
#include "sync/ListingPrint.h"

#include <QCryptographicHash>

#include <algorithm>

QByteArray ListingPrint::Of(const QList<FtpFindRecord>& records)
{
    QList<QByteArray> lines;
    lines.reserve(records.size());
    for (const FtpFindRecord& record : records) {
        const CalendarTime& t = record.LastWrite;
        QByteArray line = record.RawName;
        // The zero byte ends the raw name, so a name ending in digits cannot run into the rest: a
        // 12-byte file "a" starts as a, zero, f12.
        line += '\0' + QByteArray(record.IsDirectory ? "d" : "f") + QByteArray::number(record.Size) + ' '
            + QByteArray::number(t.Year) + '-' + QByteArray::number(t.Month) + '-' + QByteArray::number(t.Day) + ' '
            + QByteArray::number(t.Hour) + ':' + QByteArray::number(t.Minute) + ':' + QByteArray::number(t.Second);
        lines.append(line);
    }
    std::sort(lines.begin(), lines.end());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QByteArray& line : std::as_const(lines)) {
        hash.addData(line);
        hash.addData(QByteArrayView("\n", 1));
    }
    return hash.result();
}
