/*
 * Has a script fill a temporary folder with PEM files and keeps the fingerprints it prints, keyed
 * by file name. File and Fingerprint both go through FileName, so one Kind leads to the same
 * certificate in both. Make has to run first, since it creates the folder that File and CaFile
 * build their paths from.
 */
#include "support/TestCertificates.h"

#include "support/FtpTestServer.h"

#include <QProcess>

bool TestCertificates::Make()
{
    Folder = std::make_unique<QTemporaryDir>();
    if (!Folder->isValid()) {
        Error = QStringLiteral("no temporary folder: ") + Folder->errorString();
        return false;
    }
    QProcess script;
    script.start(FtpTestServer::Interpreter(),
        {QStringLiteral("-I"), QStringLiteral(TARNWELL_TEST_CERTIFICATES_SCRIPT), Folder->path()});
    // The exit code means something only after a normal exit, so a crash is tested for before it.
    if (!script.waitForFinished(60'000) || script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0) {
        Error = QStringLiteral("make_test_certificates.py failed: ") + QString::fromUtf8(script.readAllStandardError());
        return false;
    }
    const QStringList lines = QString::fromUtf8(script.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    // A line "trusted.pem AB:CD" is split at its first space into the key "trusted.pem" and the
    // value "AB:CD".
    for (const QString& line : lines)
        Fingerprints.insert(line.section(u' ', 0, 0), line.section(u' ', 1));
    return true;
}

QString TestCertificates::FileName(Kind kind)
{
    switch (kind) {
    case Kind::Trusted:
        break;
    case Kind::WrongHost:
        return QStringLiteral("wrong_host.pem");
    case Kind::Expired:
        return QStringLiteral("expired.pem");
    case Kind::SelfSigned:
        return QStringLiteral("self_signed.pem");
    }
    return QStringLiteral("trusted.pem");
}

QString TestCertificates::File(Kind kind) const
{
    return Folder->filePath(FileName(kind));
}

QString TestCertificates::Fingerprint(Kind kind) const
{
    return Fingerprints.value(FileName(kind));
}

QString TestCertificates::CaFile() const
{
    return Folder->filePath(QStringLiteral("ca.pem"));
}
