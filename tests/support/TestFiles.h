#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMap>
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
// Every file and folder under root, hidden ones too, by relative path: a
// file's content, a folder as "<folder>".
QMap<QString, QByteArray> Tree(const QString& root);

// Files and folders whose names are bytes that need not be valid text: the
// name goes to the file system as it is, inside folder.
bool WriteNamed(const QString& folder, const QByteArray& name, const QByteArray& bytes);
QByteArray ReadNamed(const QString& folder, const QByteArray& name);
bool MakeFolderNamed(const QString& folder, const QByteArray& name);
// Removes what folder holds, names that are no text included, which
// QTemporaryDir cannot remove.
bool ClearFolder(const QString& folder);

} // namespace TestFiles
