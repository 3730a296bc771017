/*
 * Carries out the remote side of a sync run over one FTP client. Settings and TLS are handed to
 * the client, a Connect follows, and then come listings, folder calls and transfers; a transfer is
 * opened, read or written piece by piece, and closed. The connection state lives in the client, so
 * these calls depend on their order. Outcome reduces the client's detailed results to the few
 * kinds a run distinguishes. SizeOf does more than forward: it works a size out of a raw listing.
 */
#include "sync/FtpRunConnection.h"

#include "jobs/SyncJob.h"
#include "platform/DecimalText.h"
#include "sync/RunSettings.h"

namespace {

// Bytes of a LIST reply read for a size query; what lies beyond is not examined.
constexpr qint64 SizeQueryBytes = 65'535;

// The offset is clamped to the text, so a caller may compute one that lies outside it: -8 reads
// from the start, and one past the end reads an empty view.
qint64 NumberAt(const QByteArray& text, qsizetype offset)
{
    return ReadDecimal(QByteArrayView(text).sliced(qBound<qsizetype>(0, offset, text.size())));
}

} // namespace

void FtpRunConnection::TakeSettings(const RunSettings& settings)
{
    Client.SetCodePage(settings.CodePage);
    Client.SetTimeouts(settings.Timeouts);
    Client.SetRequireTls(settings.RequireTls);
}

void FtpRunConnection::SetTls(TlsMode mode, const QString& pinnedFingerprint)
{
    Client.SetTls(mode, pinnedFingerprint);
}

// Uses the TLS mode given to SetTls before; the overload that takes a job sets the mode itself.
RemoteResult FtpRunConnection::Connect(const QString& host, quint16 port, const QString& user, const QString& password,
    bool passive)
{
    return Outcome(Client.Connect(host, port, user, password, passive));
}

// The new connection takes over the client's settings, but nothing here connects it; that is left
// to the caller.
std::unique_ptr<RunConnection> FtpRunConnection::Another() const
{
    auto another = std::make_unique<FtpRunConnection>();
    another->Client.TakeSettingsOf(Client);
    return another;
}

void FtpRunConnection::SetCancelToken(CancelTokenPtr token)
{
    Client.SetCancelToken(std::move(token));
}

void FtpRunConnection::Abort()
{
    Client.Abort();
}

RemoteResult FtpRunConnection::Connect(const SyncJob& login)
{
    // Its connects, its reconnects too, are as protected as the job asks.
    Client.SetTls(login.TLS, login.TLSFingerprint);
    return Connect(login.Host, login.Port, login.User, login.Pass, login.PASV);
}

bool FtpRunConnection::IsConnected() const
{
    return Client.IsConnected();
}

void FtpRunConnection::Close()
{
    Client.Close();
}

RemoteResult FtpRunConnection::Encode(const QString& text, QByteArray* bytes)
{
    return Outcome(Client.Encode(text, bytes));
}

RemoteResult FtpRunConnection::List(const QByteArray& folder, QList<FtpFindRecord>* records)
{
    return Outcome(Client.FindFiles(folder, records));
}

// Lists the path itself and parses the reply. 0 means an empty file as well as a refused LIST or a
// size that was not found, so callers cannot tell these apart.
qint64 FtpRunConnection::SizeOf(const QByteArray& path)
{
    if (!Client.CommandWithData("LIST " + path))
        return 0;
    QByteArray text(SizeQueryBytes, Qt::Uninitialized);
    qint64 filled = 0;
    // One read may bring less than asked for, so reading goes on until the buffer is full, the
    // data ends or a read fails; what arrived by then is still parsed.
    while (filled < SizeQueryBytes) {
        qint64 count = 0;
        if (!Client.ReadFile(text.data() + filled, SizeQueryBytes - filled, &count) || count == 0)
            break;
        filled += count;
    }
    // Closed even if the listing is longer than the buffer, so that the transfer is finished
    // before another command is sent.
    Client.CloseFile();
    // Cuts off the part that was never filled, which the searches below must not see.
    text.truncate(filled);

    // Listings whose group column reads "group": the size follows it.
    const qsizetype group = text.indexOf(" group ");
    // The searched text is 7 bytes long, so the number is read from just behind it: in "user group
    // 1234" that is at the 1.
    if (group >= 0)
        return NumberAt(text, group + 7);
    // Otherwise the size stands right-aligned in the 17 bytes before the
    // space ahead of the name.
    const qsizetype slash = path.lastIndexOf('/');
    // A path without a slash leaves the name empty, which gives 0.
    const QByteArray name = slash < 0 ? QByteArray() : path.mid(slash + 1);
    if (name.isEmpty())
        return 0;
    const qsizetype found = text.indexOf(name);
    if (found < 0)
        return 0;
    // 17 bytes of size and one space make 18: with the name at byte 39, the space is byte 38 and
    // the size field runs from byte 21 to 37.
    return NumberAt(text, found - 18);
}

RemoteResult FtpRunConnection::FolderIdentity(const QByteArray& path, QByteArray* identity)
{
    return Outcome(Client.FolderIdentity(path, identity));
}

RemoteResult FtpRunConnection::ResolveFolder(const QByteArray& path, QByteArray* resolved)
{
    return Outcome(Client.ResolveDirectory(path, resolved));
}

RemoteResult FtpRunConnection::MakeFolder(const QByteArray& path)
{
    return Outcome(Client.CreateDirectory(path));
}

bool FtpRunConnection::TellsExactTimes() const
{
    return Client.Features().Mdtm;
}

bool FtpRunConnection::SetsTimes() const
{
    return Client.Features().Mfmt;
}

RemoteResult FtpRunConnection::ExactTime(const QByteArray& path, bool fetchFollows, QDateTime* utc)
{
    // A fetch that follows gets its EPSV sent with the MDTM.
    return Outcome(fetchFollows ? Client.ModificationTimeBeforeTransfer(path, utc) : Client.ModificationTime(path, utc));
}

RemoteResult FtpRunConnection::SetTime(const QByteArray& path, const QDateTime& utc)
{
    // Nothing waits for the answer: the MFMT goes out with the next file's first command.
    return Outcome(Client.SetModificationTimeUnanswered(path, utc));
}

// Resumes only if the offset is positive and the server accepts REST. Otherwise from becomes 0 and
// the whole file follows, so the caller must place the data by from, not by the offset it asked
// for.
RemoteResult FtpRunConnection::OpenForReading(const QByteArray& path, qint64 offset, qint64* from)
{
    *from = offset > 0 && bool(Client.Command(QStringLiteral("REST %1").arg(offset))) ? offset : 0;
    return Outcome(Client.OpenFileForReading(path));
}

RemoteResult FtpRunConnection::OpenForWriting(const QByteArray& path)
{
    // Clears a restart point that an earlier REST may have left, for instance when the download it
    // was meant for did not open; the upload would otherwise start there. The reply is ignored, so
    // a server that refuses REST still gets the upload.
    Client.Command(QStringLiteral("REST %1").arg(0));
    return Outcome(Client.OpenFileForWriting(path));
}

RemoteResult FtpRunConnection::Read(char* buffer, qint64 capacity, qint64* count)
{
    return Outcome(Client.ReadFile(buffer, capacity, count));
}

RemoteResult FtpRunConnection::Write(const char* data, qint64 size)
{
    return Outcome(Client.WriteFile(data, size));
}

RemoteResult FtpRunConnection::CloseFile()
{
    return Outcome(Client.CloseFile());
}

// What is not recognised here counts as Broken.
RemoteResult FtpRunConnection::Outcome(const FtpResult& result)
{
    if (result)
        return {};
    RemoteResultKind kind = RemoteResultKind::Broken;
    // The reply codes for lack of space are tested first, since such a reply may also be marked as
    // a refused command and would then end up as Refused.
    if (result.ReplyCode == 452 || result.ReplyCode == 552)
        kind = RemoteResultKind::NoRoom;
    else if (result.Error == FtpError::CommandRefused || result.Error == FtpError::InvalidArgument)
        kind = RemoteResultKind::Refused;
    return RemoteResult::Fail(kind, result.Text());
}
