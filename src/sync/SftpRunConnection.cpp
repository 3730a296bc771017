/*
 * Carries out a run's requests over SFTP by handing them to one SftpClient and turning its
 * outcomes into the result kinds a run understands. Connect lays the job's login over options
 * shared by the whole run, and the listing, time and file calls then work on that session. Paths
 * stay the server's bytes throughout; List decodes names only to have text beside them, and Encode
 * turns typed text into bytes. Folder identity rests on the path the server resolves.
 */
#include "sync/SftpRunConnection.h"

#include "ftp/EscapedNames.h"
#include "ftp/FtpNameDecoder.h"
#include "jobs/SyncJob.h"

#include <QTimeZone>

RemoteResult ToRemoteResult(const SftpOutcome& outcome)
{
    switch (outcome.Kind) {
    case SftpOutcomeKind::Ok:
        return {};
    case SftpOutcomeKind::NotFound:
    case SftpOutcomeKind::PermissionDenied:
    case SftpOutcomeKind::Refused:
    case SftpOutcomeKind::InvalidArgument:
    case SftpOutcomeKind::LocalFailed:
        return RemoteResult::Fail(RemoteResultKind::Refused, SftpOutcomeText(outcome));
    case SftpOutcomeKind::NoRoom:
        return RemoteResult::Fail(RemoteResultKind::NoRoom, SftpOutcomeText(outcome));
    // A kind not named above counts as a lost connection, so a new kind that leaves the session
    // usable must be added to the Refused cases.
    default:
        return RemoteResult::Fail(RemoteResultKind::Broken, SftpOutcomeText(outcome));
    }
}

SftpClient::Timeouts SftpTimeouts(const FtpTimeouts& ftp)
{
    SftpClient::Timeouts timeouts;
    timeouts.ConnectMilliseconds = ftp.ConnectMilliseconds;
    // The longer wait wins: 20000 for replies and 60000 for transfers give 60000, so a slow
    // transfer is not cut off by the shorter reply limit.
    timeouts.ReplyMilliseconds = qMax(ftp.ReplyMilliseconds, ftp.TransferMilliseconds);
    return timeouts;
}

SftpRunConnection::SftpRunConnection(SftpConnectOptions base, SftpClient::Timeouts timeouts)
    : Base(std::move(base))
    , Limits(timeouts)
{
    Client.SetTimeouts(Limits);
}

std::unique_ptr<RunConnection> SftpRunConnection::Another() const
{
    // Only the shared options and waits are passed on; the new connection still needs its own
    // cancel token and Connect.
    return std::make_unique<SftpRunConnection>(Base, Limits);
}

void SftpRunConnection::SetCancelToken(CancelTokenPtr token)
{
    Client.SetCancelToken(std::move(token));
}

void SftpRunConnection::Abort()
{
    Client.Abort();
}

RemoteResult SftpRunConnection::Connect(const SyncJob& login)
{
    // Ends before the client is called, so ConnectKind is set by hand; otherwise LastConnectKind
    // would still report the previous attempt.
    if (!login.UnreadableSSHKeyPass.isEmpty()) {
        ConnectKind = SftpOutcomeKind::AuthRefused;
        return RemoteResult::Fail(RemoteResultKind::Broken, QStringLiteral("保存的密钥口令无法在本机解密"));
    }
    // A copy keeps the job's credentials out of Base, which Another hands on.
    SftpConnectOptions options = Base;
    options.Host = login.Host;
    options.Port = login.Port;
    options.User = login.User;
    options.Password = login.Pass;
    options.KeyFile = login.SSHKeyFile;
    options.KeyPassphrase = login.SSHKeyPass;
    options.PinnedFingerprint = login.SSHHostKey;
    const SftpOutcome connected = Client.Connect(options);
    ConnectKind = connected.Kind;
    return ToRemoteResult(connected);
}

bool SftpRunConnection::IsConnected() const
{
    return Client.IsConnected();
}

void SftpRunConnection::Close()
{
    Client.Close();
}

// OpenSSH sends and takes names as the file system holds them, UTF-8 on any system of today.
RemoteResult SftpRunConnection::Encode(const QString& text, QByteArray* bytes)
{
    // A file name cannot hold a NUL. InvalidArgument maps to Refused, and *bytes stays untouched.
    if (text.contains(QChar(0)))
        return ToRemoteResult(SftpOutcome::Failure(SftpOutcomeKind::InvalidArgument));
    *bytes = text.toUtf8();
    return {};
}

RemoteResult SftpRunConnection::List(const QByteArray& folder, QList<FtpFindRecord>* records)
{
    const SftpResult<QList<SftpEntry>> listed = Client.List(folder);
    if (!listed.IsOk())
        return ToRemoteResult(listed.Outcome);
    // Cleared only after the listing succeeded, so a failure leaves the caller's list as it was.
    records->clear();
    FtpNameDecoder decoder("UTF-8");
    const QTimeZone localZone = QTimeZone::systemTimeZone();
    for (const SftpEntry& entry : listed.Value) {
        // A link that leads nowhere, a device or a socket is nothing to sync.
        if (!entry.IsFile() && !entry.IsDirectory())
            continue;
        FtpFindRecord record;
        record.RawName = entry.Name;
        record.Name = decoder.Decode(entry.Name, &record.NameEscaped);
        record.IsDirectory = entry.IsDirectory();
        record.IsLink = entry.IsLink;
        record.RawLinkTarget = entry.LinkTarget;
        record.LinkTarget = decoder.Decode(entry.LinkTarget);
        record.Size = entry.Size;
        // A negative value means the server gave no time, while 0 is a real one, the start of
        // 1970.
        if (entry.ModifiedSeconds >= 0)
            record.SetExactTime(QDateTime::fromSecsSinceEpoch(entry.ModifiedSeconds, Qt::UTC), localZone);
        records->append(record);
    }
    // Works on the whole list, so it must follow the loop.
    MakeEscapedNamesUnique(records);
    return {};
}

qint64 SftpRunConnection::SizeOf(const QByteArray& path)
{
    const SftpResult<SftpEntry> described = Client.Stat(path);
    // A failed request also gives 0, so the caller cannot tell it from an empty file.
    return described.IsOk() && described.Value.Size > 0 ? described.Value.Size : 0;
}

// SFTP tells no inode; the path the server resolves a folder to, links and
// ".." followed, is the same for every way there and differs between folders.
RemoteResult SftpRunConnection::FolderIdentity(const QByteArray& path, QByteArray* identity)
{
    QByteArray resolved;
    const RemoteResult result = ResolveFolder(path, &resolved);
    // Written only on success. If /data/link resolves to /srv/files, both paths give
    // "path:/srv/files".
    if (result)
        *identity = "path:" + resolved;
    return result;
}

RemoteResult SftpRunConnection::ResolveFolder(const QByteArray& path, QByteArray* resolved)
{
    const SftpResult<QByteArray> real = Client.RealPath(path);
    if (!real.IsOk())
        return ToRemoteResult(real.Outcome);
    *resolved = real.Value;
    return {};
}

RemoteResult SftpRunConnection::MakeFolder(const QByteArray& path)
{
    return ToRemoteResult(Client.MakeFolder(path));
}

RemoteResult SftpRunConnection::ExactTime(const QByteArray& path, bool, QDateTime* utc)
{
    *utc = QDateTime();
    const SftpResult<SftpEntry> described = Client.Stat(path);
    if (!described.IsOk())
        return ToRemoteResult(described.Outcome);
    // Refused rather than Broken, as the server did answer and the session goes on; *utc is still
    // invalid here.
    if (described.Value.ModifiedSeconds < 0)
        return RemoteResult::Fail(RemoteResultKind::Refused, QStringLiteral("服务器没有给出修改时间"));
    *utc = QDateTime::fromSecsSinceEpoch(described.Value.ModifiedSeconds, Qt::UTC);
    return {};
}

RemoteResult SftpRunConnection::SetTime(const QByteArray& path, const QDateTime& utc)
{
    return ToRemoteResult(Client.SetModificationTime(path, utc.toSecsSinceEpoch()));
}

RemoteResult SftpRunConnection::OpenForReading(const QByteArray& path, qint64 offset, qint64* from)
{
    *from = 0;
    const SftpOutcome opened = Client.OpenForReading(path, offset);
    // The offset is taken in full or the open fails; there is no second try from 0.
    if (opened.IsOk())
        *from = offset;
    return ToRemoteResult(opened);
}

RemoteResult SftpRunConnection::OpenForWriting(const QByteArray& path)
{
    return ToRemoteResult(Client.OpenForWriting(path, 0));
}

RemoteResult SftpRunConnection::Read(char* buffer, qint64 capacity, qint64* count)
{
    const SftpResult<qint64> read = Client.Read(buffer, capacity);
    *count = read.Value;
    // *count means something only when this is Done.
    return ToRemoteResult(read.Outcome);
}

RemoteResult SftpRunConnection::Write(const char* data, qint64 size)
{
    return ToRemoteResult(Client.Write(data, size));
}

RemoteResult SftpRunConnection::CloseFile()
{
    // A failure that shows only at closing comes back here, so a written file must not be counted
    // as stored earlier.
    return ToRemoteResult(Client.CloseFile());
}
