/*
 * Embeds the program's version in its own file as a small record and finds such a record in other
 * program files without running them. A record is a marker, four 16-bit parts and a check value
 * over the parts. BuildRecord writes this layout for both the embedded record and
 * MakeVersionRecord; FindVersionRecord searches for the marker and accepts it only with a matching
 * check value. The file's version and the program's own both pass through PackedParts, so they can
 * be compared directly.
 */
#include "update/VersionRecord.h"

#include "update/PackVersion.h"

#include <QFile>

#include <cstring>

namespace {

constexpr qsizetype MarkerSize = 16;
constexpr qsizetype PartsSize = 8;
// One char longer than the marker for the literal's closing null, which is not part of a record.
constexpr char Marker[MarkerSize + 1] = "\x89TarnwellVer\r\n\x1a\n";
// Copies of the marker alone (this array, constants the compiler makes) fail the check value.
constexpr quint32 CheckBase = 0x5457564Eu;

constexpr quint32 CheckValue(const unsigned char* parts)
{
    quint32 low = quint32(parts[0]) | quint32(parts[1]) << 8 | quint32(parts[2]) << 16 | quint32(parts[3]) << 24;
    quint32 high = quint32(parts[4]) | quint32(parts[5]) << 8 | quint32(parts[6]) << 16 | quint32(parts[7]) << 24;
    // Turning high by 13 bits keeps equal halves from cancelling out and makes swapped halves give
    // another value.
    return CheckBase ^ low ^ (high << 13 | high >> 19);
}

// Made of byte arrays only, so it has no padding and its layout does not depend on the machine's
// byte order.
struct EmbeddedRecord {
    char MarkerBytes[MarkerSize];
    unsigned char Parts[PartsSize];
    unsigned char Check[4];
};
static_assert(sizeof(EmbeddedRecord) == VersionRecordSize);

constexpr EmbeddedRecord BuildRecord(quint16 a, quint16 b, quint16 c, quint16 d)
{
    EmbeddedRecord record {};
    for (qsizetype i = 0; i < MarkerSize; ++i)
        record.MarkerBytes[i] = Marker[i];
    const quint16 parts[4] = {a, b, c, d};
    for (int i = 0; i < 4; ++i) {
        // Low byte first: 258 is stored as 2, 1. PackedParts reads the bytes in the same order.
        record.Parts[2 * i] = (unsigned char)(parts[i] & 0xFF);
        record.Parts[2 * i + 1] = (unsigned char)(parts[i] >> 8);
    }
    const quint32 check = CheckValue(record.Parts);
    for (int i = 0; i < 4; ++i)
        record.Check[i] = (unsigned char)(check >> (8 * i));
    return record;
}

// Kept in the program file even though only OwnProgramVersion reads it.
[[gnu::used]] const EmbeddedRecord OwnRecord = BuildRecord(
    TARNWELL_VERSION_MAJOR, TARNWELL_VERSION_MINOR, TARNWELL_VERSION_PATCH, TARNWELL_VERSION_TWEAK);

quint32 PackedParts(const unsigned char* parts)
{
    // Puts back the full 16 bits; PackVersion then keeps the low 8, so a stored 300 counts as 44.
    auto part = [parts](int i) { return quint32(parts[2 * i]) | quint32(parts[2 * i + 1]) << 8; };
    return PackVersion(part(0), part(1), part(2), part(3));
}

bool IsValidRecord(const unsigned char* record)
{
    const unsigned char* parts = record + MarkerSize;
    const quint32 check = CheckValue(parts);
    const unsigned char* stored = parts + PartsSize;
    for (int i = 0; i < 4; ++i) {
        // Compared byte by byte, since a record may start at any offset in a file and need not be
        // aligned for a 32-bit read.
        if (stored[i] != (unsigned char)(check >> (8 * i)))
            return false;
    }
    return true;
}

} // namespace

QByteArray MakeVersionRecord(quint16 a, quint16 b, quint16 c, quint16 d)
{
    const EmbeddedRecord record = BuildRecord(a, b, c, d);
    return QByteArray(reinterpret_cast<const char*>(&record), sizeof record);
}

qsizetype FindVersionRecord(QByteArrayView bytes)
{
    const QByteArrayView marker(Marker, MarkerSize);
    // After a marker that fails the check the search goes on one byte further, so a bare copy
    // earlier in the file does not hide the real record.
    for (qsizetype at = bytes.indexOf(marker); at >= 0; at = bytes.indexOf(marker, at + 1)) {
        // The length is tested first; a marker near the end would otherwise have its parts read
        // past the data.
        if (bytes.size() - at >= VersionRecordSize && IsValidRecord(reinterpret_cast<const unsigned char*>(bytes.data() + at)))
            return at;
    }
    return -1;
}

quint32 ReadVersionRecord(const QString& filePath)
{
    QFile file(filePath);
    // A file that cannot be read, is too short or holds no valid record gives 0, the lowest
    // version.
    if (!file.open(QIODevice::ReadOnly) || file.size() < VersionRecordSize)
        return 0;
    const uchar* mapped = file.map(0, file.size());
    if (!mapped)
        return 0;
    const QByteArrayView bytes(reinterpret_cast<const char*>(mapped), file.size());
    const qsizetype at = FindVersionRecord(bytes);
    // The parts are packed into a plain number here, before file goes and takes the mapping with
    // it.
    return at < 0 ? 0 : PackedParts(reinterpret_cast<const unsigned char*>(bytes.data() + at + MarkerSize));
}

quint32 OwnProgramVersion()
{
    // Read through volatile so a record patched in the file is what counts, not a folded constant.
    unsigned char parts[PartsSize];
    const volatile unsigned char* stored = OwnRecord.Parts;
    for (qsizetype i = 0; i < PartsSize; ++i)
        parts[i] = stored[i];
    return PackedParts(parts);
}
