#include "sync/PartialDownload.h"

#include "platform/LocalPath.h"
#include "platform/ThreadFileRights.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString PartSuffix = QStringLiteral(".tarnwell-part");
const QString RecordSuffix = QStringLiteral(".tarnwell-part.info");
// The longest name most local file systems take, in bytes.
constexpr qsizetype MaxNameBytes = 255;

// A link, or a file another account left, is nothing this thread's account wrote.
bool IsAbsentOrOwnFile(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return errno == ENOENT;
    return S_ISREG(status.st_mode) && status.st_uid == ThreadFileRights::CurrentUid();
}

QString SystemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Only the last-write time, to the millisecond; the last-access time stays as it was.
bool SetLastWriteTime(const QString& path, const QDateTime& time)
{
    if (!time.isValid())
        return false;
    const qint64 milliseconds = time.toMSecsSinceEpoch();
    const qint64 seconds = milliseconds >= 0 ? milliseconds / 1000 : (milliseconds - 999) / 1000;
    timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(seconds);
    times[1].tv_nsec = long((milliseconds - seconds * 1000) * 1'000'000);
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

} // namespace

PartialDownload::PartialDownload(const QString& targetPath, qint64 remoteSize, const QDateTime& remoteTime)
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
    return QByteArray::number(RemoteSize) + ' ' + RemoteTime.toUTC().toString(Qt::ISODateWithMs).toLatin1() + '\n';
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
    if (!IsAbsentOrOwnFile(Data) || !IsAbsentOrOwnFile(RecordPath)) {
        Remove();
        return 0;
    }
    const QFileInfo partial(Data);
    if (!partial.exists())
        return 0;
    if (partial.size() <= RemoteSize && RecordMatches())
        return partial.size();
    Remove();
    return 0;
}

bool PartialDownload::Open(bool append, QString* error)
{
    if (!append)
        Remove();
    File.setFileName(Data);
    if (!File.open(append ? QIODevice::WriteOnly | QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = File.errorString();
        return false;
    }
    // A partial file appended to already has its record.
    Recorded = append;
    Written = append ? File.size() : 0;
    return true;
}

bool PartialDownload::SaveRecord(QString* error)
{
    QFile record(RecordPath);
    const QByteArray text = Record();
    if (!record.open(QIODevice::WriteOnly | QIODevice::Truncate) || record.write(text) != text.size() || !record.flush()) {
        *error = record.errorString();
        record.close();
        QFile::remove(RecordPath);
        return false;
    }
    Recorded = true;
    return true;
}

bool PartialDownload::Write(const char* data, qint64 count, QString* error)
{
    if (File.write(data, count) != count) {
        *error = SystemError();
        return false;
    }
    Written += count;
    // Only a file that could be left unfinished needs its record; one that
    // arrives whole in its first piece never does.
    return Recorded || Written >= RemoteSize || SaveRecord(error);
}

bool PartialDownload::Commit(QString* error)
{
    // The bytes reach the disk before the name does, so a crash never leaves
    // an empty file where the old copy was. A file new here risks no old copy:
    // one cut short by a crash has the wrong size and is fetched again.
    const bool replacing = QFileInfo::exists(Target);
    const bool synced = File.flush() && (!replacing || ::fsync(File.handle()) == 0);
    if (!synced) {
        *error = SystemError();
        File.close();
        return false;
    }
    File.close();
    if (Written != RemoteSize) {
        *error = QStringLiteral("传输不完整:%1/%2字节").arg(Written).arg(RemoteSize);
        return false;
    }
    if (!SetLastWriteTime(Data, RemoteTime)) {
        *error = QStringLiteral("无法设置文件时间:") + SystemError();
        return false;
    }
    if (std::rename(QFile::encodeName(Data).constData(), QFile::encodeName(Target).constData()) != 0) {
        *error = SystemError();
        return false;
    }
    if (Recorded)
        QFile::remove(RecordPath);
    return true;
}
