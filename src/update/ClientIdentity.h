#pragma once

#include <QString>

#include <array>
#include <cstdint>

// The installation's 16-byte identity in the layout of a GUID: bytes 0-3 the
// program's packed version, 6-7 the two numbers given when it was made, 8 the
// system version, 9 the low byte of bytes 6-7, 10-13 the root file system's
// id, 14-15 two characters of the host name. Numbers are little-endian.
struct ClientIdentity {
    std::array<quint8, 16> Bytes {};

    // Bytes 0-3: the running program's own version, as the update check compares it.
    quint32 OwnVersion() const;
};

// What an identity is made of, as the system reports it.
struct IdentitySources {
    quint32 OwnVersion = 0; // packed, 0 when the program carries no version
    int SystemMajor = 0;
    int SystemMinor = 0;
    quint32 VolumeSerial = 0; // 0 when the root file system cannot be queried
    QString ComputerName; // empty when it cannot be read
};

// The kernel release stands for the system version, statvfs("/") for the
// volume serial and the host name for the computer name.
IdentitySources ReadIdentitySources();

ClientIdentity MakeClientIdentity(int idLow, int idHigh, const IdentitySources& sources);
// With the running system's sources; the main window passes 3 and 1.
ClientIdentity MakeClientIdentity(int idLow, int idHigh);

// "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X": 36 upper-case hex digits and dashes.
QString FormatClientIdentity(const ClientIdentity& identity);
