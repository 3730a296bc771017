#pragma once

#include <QByteArray>

// Reads the SSH wire encoding (RFC 4251): big-endian 32-bit numbers and
// strings prefixed with their length. A read past the end fails and keeps failing.
class SshWireReader {
public:
    explicit SshWireReader(const QByteArray& bytes)
        : Bytes(bytes)
    {
    }

    bool Byte(quint8* value)
    {
        if (!Ok || At + 1 > Bytes.size())
            return Ok = false;
        *value = quint8(Bytes[At++]);
        return true;
    }

    bool Number(quint32* value)
    {
        if (!Ok || At + 4 > Bytes.size())
            return Ok = false;
        *value = 0;
        for (int index = 0; index < 4; ++index)
            *value = (*value << 8) | quint8(Bytes[At++]);
        return true;
    }

    bool String(QByteArray* value)
    {
        quint32 length = 0;
        if (!Number(&length) || length > quint32(Bytes.size() - At))
            return Ok = false;
        *value = Bytes.mid(At, qsizetype(length));
        At += qsizetype(length);
        return true;
    }

private:
    const QByteArray& Bytes;
    qsizetype At = 0;
    bool Ok = true;
};

// The same encoding, written.
inline void AppendSshNumber(QByteArray* into, quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        into->append(char((value >> shift) & 0xff));
}

inline void AppendSshString(QByteArray* into, const QByteArray& value)
{
    AppendSshNumber(into, quint32(value.size()));
    into->append(value);
}
