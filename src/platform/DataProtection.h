#pragma once

#include <QByteArray>
#include <QString>

// Protects saved passwords with a key bound to this machine: every account
// of the machine reads them back, a copy on another machine cannot.
// AES-256-GCM under a key derived with HKDF-SHA256 from the machine id,
// stored as a marker followed by base64.
class DataProtection {
public:
    enum class Result {
        Plain,       // no marker: a password written in plain text by an older version
        Unprotected, // marker present and the value decrypted
        Unreadable,  // marker present but it does not decrypt here
    };

    // Reads the machine id once, on the first call that needs the key, so a
    // job file without saved passwords costs neither the read nor the key
    // derivation: TARNWELL_MACHINE_ID_FILE names the file when set (tests),
    // otherwise /etc/machine-id or, failing that, /var/lib/dbus/machine-id.
    // One object serves one thread.
    DataProtection();
    DataProtection(const DataProtection&) = default;
    DataProtection& operator=(const DataProtection&) = default;
    ~DataProtection(); // wipes the key

    bool IsAvailable() const;

    // The stored form of a secret; empty for an empty secret, and empty when
    // no key is available.
    QString Protect(const QString& secret) const;
    // Unreadable clears *secret; secret may be null.
    Result Unprotect(const QString& stored, QString* secret) const;

    static bool HasMarker(const QString& stored);

private:
    const QByteArray& Key() const;

    mutable QByteArray DerivedKey;
    mutable bool Derived = false;
};
