#pragma once

#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// Certificates made for one test run by make_test_certificates.py in a
// temporary folder: a private CA and server certificates it issued (for
// localhost and 127.0.0.1, for another name, expired), and a self-signed one.
class TestCertificates {
public:
    enum class Kind { Trusted, WrongHost, Expired, SelfSigned };

    // False with ErrorText() when the script failed.
    bool Make();
    QString ErrorText() const { return Error; }

    // The PEM file with the chain and the key, as a server loads it.
    QString File(Kind kind) const;
    // Its SHA-256 fingerprint as "AB:CD:...".
    QString Fingerprint(Kind kind) const;
    // The private CA's certificate alone, for SSL_CERT_FILE.
    QString CaFile() const;

private:
    static QString FileName(Kind kind);

    std::unique_ptr<QTemporaryDir> Folder;
    QMap<QString, QString> Fingerprints;
    QString Error;
};
