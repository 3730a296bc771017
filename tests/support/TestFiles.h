#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Files for tests to serve, send and compare.
namespace TestFiles {

// Bytes that differ from one offset to the next, so a shifted or repeated
// piece never compares equal.
QByteArray Pattern(qint64 size);
// Creates the parent folders as needed.
bool Write(const QString& path, const QByteArray& bytes);
QByteArray Read(const QString& path);
bool SetModified(const QString& path, const QDateTime& time);
QDateTime Modified(const QString& path);

} // namespace TestFiles
