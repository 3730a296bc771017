#include "sync/PartialDownload.h"

#include "platform/LocalFileTimes.h"
#include "platform/LocalPath.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

const QString PartSuffix = QStringLiteral(".tarnwell-part");
const QString RecordSuffix = QStringLiteral(".tarnwell-part.info");
// The longest name most local file systems take, in bytes.
constexpr qsizetype MaxNameBytes = 255;

QString SystemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

PartialDownload::PartialDownload(const QString& targetPath, qint64 remoteSize, const CalendarTime& remoteTime)
    : Target(targetPath)
    , RemoteSize(remoteSize)
    , RemoteTime(remoteTime)
{
    const qsizetype slash = targetPath.lastIndexOf(LocalSeparator);
    const QString folder = targetPath.left(slash + 1);
    const QString name = targetPath.mid(slash + 1);
    QString base = u'.' + name;
    // A name near the length limit would not take our suffixes; its hash stands in for it.
    if (QFile::encodeName(base + RecordSuffix).size() > MaxNameBytes)
        base = u'.' + QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex());
    Data = folder + base + PartSuffix;
    RecordPath = folder + base + RecordSuffix;
}

bool PartialDownload::IsPartialName(const QString& name)
{
    return name.startsWith(u'.') && (name.endsWith(PartSuffix) || name.endsWith(RecordSuffix));
}

QByteArray PartialDownload::Record() const
{
    return QByteArray::number(RemoteSize) + ' ' + RemoteTime.ToLocalDateTime().toString(Qt::ISODate).toLatin1() + '\n';
}

bool PartialDownload::RecordMatches() const
{
    QFile record(RecordPath);
    return record.open(QIODevice::ReadOnly) && record.read(256) == Record();
}

void PartialDownload::Remove()
{
    QFile::remove(Data);
    QFile::remove(RecordPath);
}

qint64 PartialDownload::ResumableLength()
{
    const QFileInfo partial(Data);
    if (!partial.exists())
        return 0;
    if (partial.isFile() && partial.size() <= RemoteSize && RecordMatches())
        return partial.size();
    Remove();
    return 0;
}

bool PartialDownload::Open(bool append, QString* error)
{
    if (!append) {
        Remove();
        QFile record(RecordPath);
        const QByteArray text = Record();
        if (!record.open(QIODevice::WriteOnly | QIODevice::Truncate) || record.write(text) != text.size() || !record.flush()) {
            *error = record.errorString();
            record.close();
            QFile::remove(RecordPath);
            return false;
        }
    }
    File.setFileName(Data);
    if (!File.open(append ? QIODevice::WriteOnly | QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = File.errorString();
        return false;
    }
    return true;
}

bool PartialDownload::Write(const char* data, qint64 count, QString* error)
{
    if (File.write(data, count) == count)
        return true;
    *error = SystemError();
    return false;
}

bool PartialDownload::Commit(QString* error)
{
    // The bytes reach the disk before the name does, so a crash never leaves
    // an empty file where the old copy was.
    const bool synced = File.flush() && ::fsync(File.handle()) == 0;
    if (!synced) {
        *error = SystemError();
        File.close();
        return false;
    }
    File.close();
    const qint64 length = QFileInfo(Data).size();
    if (length != RemoteSize) {
        *error = QStringLiteral("传输不完整:%1/%2字节").arg(length).arg(RemoteSize);
        return false;
    }
    if (!LocalFileTimes::SetLastWriteTime(Data, RemoteTime)) {
        *error = QStringLiteral("无法设置文件时间:") + SystemError();
        return false;
    }
    if (std::rename(QFile::encodeName(Data).constData(), QFile::encodeName(Target).constData()) != 0) {
        *error = SystemError();
        return false;
    }
    QFile::remove(RecordPath);
    return true;
}
