#include "sync/PartialDownload.h"

#include "platform/AtomicFile.h"
#include "platform/LocalPath.h"
#include "platform/SystemErrorText.h"
#include "platform/ThreadFileRights.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString PartSuffix = QStringLiteral(".tarnwell-part");
const QString RecordSuffix = QStringLiteral(".tarnwell-part.info");
// What most local file systems take, in bytes, where a folder cannot say.
constexpr long DefaultNameBytes = 255;

QString SystemError()
{
    return SystemErrorText(errno);
}

bool IsNoSpace(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

QString FolderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(LocalSeparator);
    return slash < 0 ? QStringLiteral(".") : path.left(slash + 1);
}

long MaxNameBytes(const QString& folder)
{
    const long bytes = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    return bytes > 0 ? bytes : DefaultNameBytes;
}

// A regular file with no second name: no link, pipe or device, and no hard
// link to a file elsewhere. It belongs to the account whose rights the
// thread works with: one another account left there is none of ours.
bool IsPlainFile(const struct stat& status)
{
    return S_ISREG(status.st_mode) && status.st_nlink == 1 && status.st_uid == ThreadFileRights::CurrentUid();
}

// Opens one of our own files without following a link; -1 with the reason
// for anything that is no plain file. O_NONBLOCK keeps a pipe from blocking the open.
int OpenPlainFile(const QString& path, int flags, QString* error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        *error = SystemError();
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) == 0 && IsPlainFile(status))
        return fd;
    ::close(fd);
    *error = QStringLiteral("%1不是普通文件").arg(path);
    return -1;
}

// Only the last-write time, to the millisecond, set through the open file;
// the last-access time stays as it was.
bool SetLastWriteTime(int fd, const QDateTime& time)
{
    const qint64 milliseconds = time.toMSecsSinceEpoch();
    const qint64 seconds = milliseconds >= 0 ? milliseconds / 1000 : (milliseconds - 999) / 1000;
    timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(seconds);
    times[1].tv_nsec = long((milliseconds - seconds * 1000) * 1'000'000);
    return ::futimens(fd, times) == 0;
}

} // namespace

PartialDownload::PartialDownload(const QString& targetPath, qint64 remoteSize, const QDateTime& remoteTime)
    : Target(targetPath)
    , RemoteSize(remoteSize)
    , RemoteTime(remoteTime)
{
    const QString folder = FolderOf(targetPath);
    const QString name = targetPath.mid(targetPath.lastIndexOf(LocalSeparator) + 1);
    QString base = u'.' + name;
    // A name near the length limit would not take our suffixes; its hash stands in for it.
    if (QFile::encodeName(base + RecordSuffix).size() > MaxNameBytes(folder))
        base = u'.' + QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex());
    Data = folder + base + PartSuffix;
    RecordPath = folder + base + RecordSuffix;
}

bool PartialDownload::IsPartialName(const QString& name)
{
    return name.startsWith(u'.') && (name.endsWith(PartSuffix) || name.endsWith(RecordSuffix));
}

bool PartialDownload::NameFits(const QString& targetPath, QString* error)
{
    const qsizetype bytes = QFile::encodeName(targetPath.mid(targetPath.lastIndexOf(LocalSeparator) + 1)).size();
    const long limit = MaxNameBytes(FolderOf(targetPath));
    if (bytes <= limit)
        return true;
    *error = QStringLiteral("本地文件名过长:%1字节,最多%2字节").arg(bytes).arg(limit);
    return false;
}

QByteArray PartialDownload::Record() const
{
    return QByteArray::number(RemoteSize) + ' ' + RemoteTime.toUTC().toString(Qt::ISODateWithMs).toLatin1() + '\n';
}

bool PartialDownload::RecordMatches() const
{
    QString error;
    const int fd = OpenPlainFile(RecordPath, O_RDONLY, &error);
    QFile record;
    return fd >= 0 && record.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle) && record.read(256) == Record();
}

void PartialDownload::Remove()
{
    QFile::remove(Data);
    QFile::remove(RecordPath);
}

qint64 PartialDownload::ResumableLength()
{
    struct stat partial {};
    if (::lstat(QFile::encodeName(Data).constData(), &partial) != 0)
        return 0;
    // A link, a second name or another account's file in the partial file's place is taken away, never followed.
    if (IsPlainFile(partial) && partial.st_size <= RemoteSize && RecordMatches())
        return partial.st_size;
    Remove();
    return 0;
}

bool PartialDownload::Open(bool append, QString* error)
{
    // A fresh file is made anew, so that nothing already in its place is cut or written.
    if (!append)
        Remove();
    const int fd = OpenPlainFile(Data, append ? O_WRONLY | O_APPEND : O_WRONLY | O_CREAT | O_EXCL, error);
    if (fd < 0) {
        NoSpace = IsNoSpace(errno);
        return false;
    }
    if (!File.open(fd, append ? QIODevice::WriteOnly | QIODevice::Append : QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        *error = File.errorString();
        ::close(fd);
        return false;
    }
    // The announced size in one piece: fewer extents, and a big file's blocks
    // are found once. The size stays what was written, so a broken download
    // resumes from there; a file system that cannot reserve still takes the writes.
    if (!append && RemoteSize > 0)
        ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, RemoteSize);
    // A partial file appended to already has its record.
    Recorded = append;
    Written = append ? File.size() : 0;
    return true;
}

bool PartialDownload::SaveRecord(QString* error)
{
    QFile::remove(RecordPath);
    const int fd = OpenPlainFile(RecordPath, O_WRONLY | O_CREAT | O_EXCL, error);
    if (fd < 0) {
        NoSpace = IsNoSpace(errno);
        return false;
    }
    QFile record;
    const QByteArray text = Record();
    if (!record.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle) || record.write(text) != text.size()
        || !record.flush()) {
        NoSpace = IsNoSpace(errno);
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
        NoSpace = IsNoSpace(errno);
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
    const auto fail = [&](const QString& reason) {
        *error = reason;
        File.close();
        return false;
    };
    if (!File.flush()) {
        NoSpace = IsNoSpace(errno);
        return fail(File.errorString());
    }
    if (Written != RemoteSize)
        return fail(QStringLiteral("传输不完整:%1/%2字节").arg(Written).arg(RemoteSize));
    // A server that gives no time leaves the file the time it arrived.
    if (RemoteTime.isValid() && !SetLastWriteTime(File.handle(), RemoteTime))
        return fail(QStringLiteral("无法设置文件时间:") + SystemError());
    // The record goes first: a crash after the rename then leaves none behind,
    // and one before it a whole partial file without one, fetched afresh.
    AtomicFile replacement(Target);
    replacement.Adopt(Data, File.handle());
    if (Recorded)
        QFile::remove(RecordPath);
    const bool replaced = replacement.Commit();
    NoSpace = !replaced && IsNoSpace(replacement.ErrorNumber());
    File.close();
    if (!replaced)
        *error = replacement.ErrorString();
    return replaced;
}
