#pragma once

#include <QByteArray>
#include <QString>

// Program files for the update tests: the probe program with a version of
// choice, signed with the real signing tool.
namespace ReleaseFiles {

QString ProbeProgram();
// The probe's bytes with its version record set to a.b.c.d; empty when it has none.
QByteArray ProbeWithVersion(quint16 a, quint16 b, quint16 c, quint16 d);
// A new key at keyPath; its public half (raw 32 bytes), empty on failure.
QByteArray MakeKey(const QString& keyPath);
// Writes bytes to path with mode 0755; with keyPath, followed by their signature.
bool WriteProgram(const QString& path, const QByteArray& bytes, const QString& keyPath = {});

} // namespace ReleaseFiles
