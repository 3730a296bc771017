/*
 * Builds a 16-byte identity from facts about the machine and program, and prints it as a GUID.
 * ReadIdentitySources gathers the facts, MakeClientIdentity packs them at fixed offsets, and
 * FormatClientIdentity writes the text. A source that cannot be read leaves zeros instead of
 * failing the whole. Packing and printing share the little-endian helpers, so the offsets and
 * sizes must agree on both sides.
 */
#include "update/ClientIdentity.h"

#include "platform/DecimalText.h"
#include "update/VersionRecord.h"

#include <QByteArrayList>
#include <QSysInfo>

#include <sys/statvfs.h>
#include <sys/utsname.h>

namespace {

// Stores the lowest byte first: 0x12345678 at 0 with size 4 becomes 78 56 34 12. The size may be
// at most 4, the width of value, and at + size at most 16.
void PutLittleEndian(ClientIdentity& identity, int at, quint32 value, int size)
{
    for (int i = 0; i < size; ++i)
        identity.Bytes[size_t(at + i)] = quint8(value >> (8 * i));
}

quint32 ReadLittleEndian(const ClientIdentity& identity, int at, int size)
{
    quint32 value = 0;
    for (int i = 0; i < size; ++i)
        value |= quint32(identity.Bytes[size_t(at + i)]) << (8 * i);
    return value;
}

// Gives 0 for a position outside the name, so short or empty names need no case of their own. Of a
// character beyond Latin-1 just the low eight bits remain.
quint8 LowByteAt(const QString& name, qsizetype at)
{
    return at >= 0 && at < name.size() ? quint8(name.at(at).unicode() & 0xFF) : 0;
}

} // namespace

quint32 ClientIdentity::OwnVersion() const
{
    return ReadLittleEndian(*this, 0, 4);
}

IdentitySources ReadIdentitySources()
{
    IdentitySources sources;
    sources.OwnVersion = OwnProgramVersion();
    utsname system {};
    if (::uname(&system) == 0) {
        // A release such as 6.1.0-13-amd64 splits into 6, 1 and further parts, of which two are
        // used; value() yields an empty array where a part is absent.
        const QList<QByteArray> fields = QByteArray(system.release).split('.');
        sources.SystemMajor = int(ReadDecimal(fields.value(0)));
        sources.SystemMinor = int(ReadDecimal(fields.value(1)));
    }
    struct statvfs root {};
    if (::statvfs("/", &root) == 0)
        sources.VolumeSerial = quint32(root.f_fsid);
    sources.ComputerName = QSysInfo::machineHostName();
    return sources;
}

ClientIdentity MakeClientIdentity(int idLow, int idHigh, const IdentitySources& sources)
{
    ClientIdentity identity;
    PutLittleEndian(identity, 10, sources.VolumeSerial, 4);
    PutLittleEndian(identity, 0, sources.OwnVersion, 4);
    // System 6.1 gives 6 * 16 + 1 = 97, or 0x61.
    identity.Bytes[8] = quint8(sources.SystemMajor * 16 + sources.SystemMinor);
    // The low 12 bits come from idLow and the top four from idHigh. For 3 and 1 the sum is 0x1003,
    // stored as 03 10, and byte 9 repeats the 03.
    const quint16 numbers = quint16((idLow & 0xFFF) + idHigh * 4096);
    PutLittleEndian(identity, 6, numbers, 2);
    identity.Bytes[9] = quint8(numbers & 0xFF);

    const QString& name = sources.ComputerName;
    // A name of 2 to 64 characters gives its last two, so "tarn" yields r and n. Other lengths use
    // positions 1 and 2, which are both 0 for a name of one character or none.
    const bool usual = name.size() >= 2 && name.size() <= 64;
    identity.Bytes[14] = LowByteAt(name, usual ? name.size() - 2 : 1);
    identity.Bytes[15] = LowByteAt(name, usual ? name.size() - 1 : 2);
    return identity;
}

ClientIdentity MakeClientIdentity(int idLow, int idHigh)
{
    return MakeClientIdentity(idLow, idHigh, ReadIdentitySources());
}

QString FormatClientIdentity(const ClientIdentity& identity)
{
    auto hex = [](quint32 value, int digits) {
        return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
    };
    // The first three groups are read back as numbers, so bytes 78 56 34 12 print as 12345678; the
    // last eight bytes print in stored order.
    QString text = hex(ReadLittleEndian(identity, 0, 4), 8) + u'-' + hex(ReadLittleEndian(identity, 4, 2), 4) + u'-'
        + hex(ReadLittleEndian(identity, 6, 2), 4) + u'-';
    for (int i = 8; i < 16; ++i) {
        if (i == 10)
            text += u'-';
        text += hex(identity.Bytes[size_t(i)], 2);
    }
    return text;
}
