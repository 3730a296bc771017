#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

// Every program that links this library carries one version record: a marker,
// the four version parts (16 bits each, little-endian) and a check value. A
// program file's version is found by looking for the record in its bytes.
inline constexpr qsizetype VersionRecordSize = 28;

// The record for a.b.c.d, as it stands in a program file.
QByteArray MakeVersionRecord(quint16 a, quint16 b, quint16 c, quint16 d);

// Offset of the first valid record in bytes, -1 when there is none.
qsizetype FindVersionRecord(QByteArrayView bytes);

// The packed version (PackVersion) of the record found in a file; 0 when the
// file cannot be read or carries no record.
quint32 ReadVersionRecord(const QString& filePath);

// The packed version of the running program, from its own record.
quint32 OwnProgramVersion();
