/*
 * Builds program files for the update tests from the probe program and the signing tool.
 * ProbeWithVersion patches the version in memory, MakeKey has the tool create a key, and
 * WriteProgram puts the bytes on disk and signs them if given that key.
 */
#include "ReleaseFiles.h"

#include "support/TestFiles.h"
#include "update/VersionRecord.h"

#include <QFile>
#include <QProcess>

namespace {

constexpr int ToolWaitMs = 30000;

bool RunTool(const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(QStringLiteral(TARNWELL_SIGN_RELEASE), arguments);
    // A timeout, a crash and a non-zero exit code all count as failure, and output is then left
    // untouched.
    if (!tool.waitForFinished(ToolWaitMs) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return false;
    if (output)
        *output = tool.readAllStandardOutput();
    return true;
}

} // namespace

namespace ReleaseFiles {

QString ProbeProgram()
{
    return QStringLiteral(TARNWELL_UPDATE_PROBE);
}

QByteArray ProbeWithVersion(quint16 a, quint16 b, quint16 c, quint16 d)
{
    QByteArray bytes = TestFiles::Read(ProbeProgram());
    const qsizetype at = FindVersionRecord(bytes);
    if (at < 0)
        return {};
    const QByteArray record = MakeVersionRecord(a, b, c, d);
    // Replaces as many bytes as the record has, so the file keeps its length and nothing behind it
    // moves.
    bytes.replace(at, record.size(), record);
    return bytes;
}

QByteArray MakeKey(const QString& keyPath)
{
    QByteArray output;
    if (!RunTool({QStringLiteral("keygen"), keyPath}, &output))
        return {};
    return QByteArray::fromBase64(output.trimmed());
}

bool WriteProgram(const QString& path, const QByteArray& bytes, const QString& keyPath)
{
    // The tool reads one file and writes another, so the plain bytes go to a temporary name beside
    // the target.
    const QString unsignedPath = keyPath.isEmpty() ? path : path + QStringLiteral(".unsigned");
    if (!TestFiles::Write(unsignedPath, bytes))
        return false;
    const QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
        | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    if (!QFile::setPermissions(unsignedPath, executable))
        return false;
    if (keyPath.isEmpty())
        return true;
    const bool signedOk = RunTool({QStringLiteral("sign"), keyPath, unsignedPath, path});
    // Removed whether or not the signing worked.
    QFile::remove(unsignedPath);
    return signedOk;
}

} // namespace ReleaseFiles
