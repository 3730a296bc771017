/*
 * Opens an authenticated SFTP session through libssh2 and asks the server about folders, entries,
 * links and times. Connect builds the layers in order: connection, handshake with host key check,
 * login, SFTP subsystem; Close takes them down in reverse. Path calls first pass Ready, then send
 * their request through Session->Run, whose step carries two results: Outcome tells whether the
 * waiting itself failed, Code what libssh2 answered. Session, Sftp and File are shared state, and
 * a Settle object in these calls closes the client at their end if the session broke on the way.
 */
#include "sftp/SftpClient.h"

#include "sftp/SshAuthentication.h"
#include "sftp/SshFingerprint.h"
#include "sftp/SshKnownHosts.h"
#include "sftp/SshSession.h"

#include <libssh2_sftp.h>

#include <limits>
#include <utility>

namespace {

// Longest name or link target read back; OpenSSH's own limit is PATH_MAX.
constexpr int NameCapacity = 4096 + 1;

// The cases group statuses that a caller would handle alike. Those without a kind of their own end
// up as Refused, with the number kept in the detail so that it is not lost.
SftpOutcome StatusOutcome(unsigned long status)
{
    switch (status) {
    case LIBSSH2_FX_NO_SUCH_FILE:
    case LIBSSH2_FX_NO_SUCH_PATH:
        return SftpOutcome::Failure(SftpOutcomeKind::NotFound);
    case LIBSSH2_FX_PERMISSION_DENIED:
    case LIBSSH2_FX_WRITE_PROTECT:
        return SftpOutcome::Failure(SftpOutcomeKind::PermissionDenied);
    case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM:
    case LIBSSH2_FX_QUOTA_EXCEEDED:
        return SftpOutcome::Failure(SftpOutcomeKind::NoRoom);
    case LIBSSH2_FX_NO_CONNECTION:
    case LIBSSH2_FX_CONNECTION_LOST:
        return SftpOutcome::Failure(SftpOutcomeKind::Network, QStringLiteral("SFTP status %1").arg(status));
    default:
        return SftpOutcome::Failure(SftpOutcomeKind::Refused, QStringLiteral("SFTP status %1").arg(status));
    }
}

// The type bits lie in the permissions field, so without that field the type is unknown and
// becomes Other. A link's own attributes give Other too, until Describe replaces them with the
// target's.
SftpEntry::Kind KindOf(const LIBSSH2_SFTP_ATTRIBUTES& attributes)
{
    if (!(attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS))
        return SftpEntry::Kind::Other;
    switch (attributes.permissions & LIBSSH2_SFTP_S_IFMT) {
    case LIBSSH2_SFTP_S_IFREG:
        return SftpEntry::Kind::File;
    case LIBSSH2_SFTP_S_IFDIR:
        return SftpEntry::Kind::Directory;
    default:
        return SftpEntry::Kind::Other;
    }
}

bool IsLink(const LIBSSH2_SFTP_ATTRIBUTES& attributes)
{
    // The type is a value under a mask, not a single flag: a link's octal 0120777 masks to
    // 0120000, which also contains the regular file's bit 0100000. Only a comparison of the whole
    // value tells them apart.
    return (attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS)
        && (attributes.permissions & LIBSSH2_SFTP_S_IFMT) == LIBSSH2_SFTP_S_IFLNK;
}

// Kind, size, time and mode; the name and the link facts are the caller's.
void Fill(const LIBSSH2_SFTP_ATTRIBUTES& attributes, SftpEntry* entry)
{
    entry->Type = KindOf(attributes);
    // -1 marks a size the server did not send, since 0 is the valid size of an empty file; the
    // time below follows the same rule.
    entry->Size = (attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) ? qint64(attributes.filesize) : -1;
    entry->ModifiedSeconds = (attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) ? qint64(attributes.mtime) : -1;
    entry->Permissions = (attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) ? quint32(attributes.permissions) : 0;
}

// "/srv" and "a" give "/srv/a"; "/" and "a" give "/a", not "//a". An empty folder leaves the name
// relative.
QByteArray JoinPath(const QByteArray& folder, const QByteArray& name)
{
    if (folder.isEmpty())
        return name;
    return folder.endsWith('/') ? QByteArray(folder + name) : QByteArray(folder + '/' + name);
}

// "/srv/a/" gives "a", and a name without a slash comes back whole. Trimming stops at one
// character, so "/" stays "/" instead of becoming an empty name.
QByteArray LastComponent(const QByteArray& path)
{
    QByteArray trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith('/'))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf('/');
    return slash < 0 || trimmed.size() == 1 ? trimmed : trimmed.mid(slash + 1);
}

} // namespace

SftpClient::SftpClient() = default;

SftpClient::~SftpClient()
{
    // This is Close, not CloseFile: bytes that Write has gathered but not yet sent are dropped. A
    // writer has to call CloseFile first.
    Close();
}

void SftpClient::SetTimeouts(const Timeouts& timeouts)
{
    // Only Connect reads the limits, when it opens the session; a change made while connected
    // counts from the next Connect.
    Limits = timeouts;
}

void SftpClient::SetCancelToken(CancelTokenPtr token)
{
    Binding.Bind(std::move(token));
}

void SftpClient::Abort()
{
    // Touches nothing but Cancel. Session, Sftp and File belong to the client's thread, which may
    // be replacing or freeing them at this moment.
    Cancel.Raise();
}

bool SftpClient::IsConnected() const
{
    // False during Connect until StartSubsystem has set Sftp, the last of the layers.
    return Session && Session->IsOpen() && Sftp;
}

void SftpClient::Close()
{
    // The order is fixed: the file handle belongs to the SFTP subsystem and the subsystem to the
    // session, so each must go while its owner still exists. Pending goes with the file, or the
    // next file would start with its bytes.
    if (File) {
        CloseHandle(std::exchange(File, nullptr));
        Pending.clear();
    }
    if (Sftp) {
        // Asked only now because closing the file handle above may itself have ended the session.
        if (Session->IsOpen()) {
            Session->Run([&] { return libssh2_sftp_shutdown(Sftp); });
        } else {
            // The shutdown call is still needed to free the subsystem's memory; with the
            // connection severed first it has no server to wait for.
            Session->Sever();
            libssh2_sftp_shutdown(Sftp);
        }
        Sftp = nullptr;
    }
    Session.reset();
}

SftpOutcome SftpClient::Connect(const SftpConnectOptions& options)
{
    Close();
    // Cleared here and not in Close, so the fingerprint of a refused key can still be read after
    // the failed Connect has closed the session.
    Fingerprint.clear();
    if (options.Host.isEmpty() || options.User.isEmpty())
        return SftpOutcome::Failure(SftpOutcomeKind::InvalidArgument);
    // A malformed pin could never match, so it is reported as a bad argument before any connection
    // is made, not later as a changed key.
    if (!options.PinnedFingerprint.isEmpty() && !SshFingerprint::IsWellFormed(options.PinnedFingerprint))
        return SftpOutcome::Failure(SftpOutcomeKind::InvalidArgument, options.PinnedFingerprint);
    Session = std::make_unique<SshSession>(Cancel);
    SftpOutcome outcome = Session->Open(options.Host, options.Port, Limits.ConnectMilliseconds, Limits.ReplyMilliseconds);
    // Each step runs only if the one before it was Ok. This is what keeps the login behind the
    // host key check; moving it up would send credentials to a server not yet verified.
    if (outcome.IsOk())
        outcome = VerifiedHandshake(options);
    if (outcome.IsOk())
        outcome = SshAuthentication(*Session, options).LogIn();
    if (outcome.IsOk())
        outcome = StartSubsystem();
    if (!outcome.IsOk())
        Close();
    return outcome;
}

SftpOutcome SftpClient::VerifiedHandshake(const SftpConnectOptions& options)
{
    // A pin decides alone; known_hosts is not read then. Gone before the
    // session is: it was made with the session's allocator.
    const bool pinned = !options.PinnedFingerprint.isEmpty();
    const SshKnownHosts knownHosts(Session->Handle(), pinned ? QStringList() : options.KnownHostsFiles);
    // The known hosts must be loaded before the handshake, as their preferred methods go into it,
    // while the key to check exists only afterwards.
    const SftpOutcome handshake = Session->Handshake(knownHosts.PreferredMethods(options.Host, options.Port));
    if (!handshake.IsOk())
        return handshake;
    return CheckHostKey(options, knownHosts);
}

SftpOutcome SftpClient::CheckHostKey(const SftpConnectOptions& options, const SshKnownHosts& knownHosts)
{
    size_t length = 0;
    int type = LIBSSH2_HOSTKEY_TYPE_UNKNOWN;
    const char* key = libssh2_session_hostkey(Session->Handle(), &length, &type);
    const char* digest = libssh2_hostkey_hash(Session->Handle(), LIBSSH2_HOSTKEY_HASH_SHA256);
    if (!key || !digest)
        return Session->LibraryFailure();
    // The digest is 32 raw bytes that may include zeros, so its length is given outright. The
    // fingerprint is stored before the verdict because each refusal below carries it.
    Fingerprint = SshFingerprint::FromDigest(QByteArray(digest, 32));
    const auto refuse = [&](SftpOutcomeKind kind, const QString& detail) {
        SftpOutcome outcome = SftpOutcome::Failure(kind, detail);
        outcome.Fingerprint = Fingerprint;
        return outcome;
    };

    // With a pin both results return here, so a mismatch can never be rescued by a known_hosts
    // entry.
    if (!options.PinnedFingerprint.isEmpty()) {
        if (SshFingerprint::Same(options.PinnedFingerprint, Fingerprint))
            return SftpOutcome::Success();
        return refuse(SftpOutcomeKind::HostKeyChanged, QStringLiteral("pinned ") + options.PinnedFingerprint.trimmed());
    }
    switch (knownHosts.Check(options.Host, options.Port, QByteArray(key, qsizetype(length)), type)) {
    case SshKnownHosts::Verdict::Known:
        return SftpOutcome::Success();
    case SshKnownHosts::Verdict::Changed:
        return refuse(SftpOutcomeKind::HostKeyChanged, options.KnownHostsFiles.join(QStringLiteral(", ")));
    // Another key type on record does not prove that this key was replaced, so the result is
    // unknown, not changed; the detail tells the user why.
    case SshKnownHosts::Verdict::OtherTypeKnown:
        return refuse(SftpOutcomeKind::HostKeyUnknown, QStringLiteral("known_hosts lists other key types for this host"));
    case SshKnownHosts::Verdict::Unknown:
        break;
    }
    return refuse(SftpOutcomeKind::HostKeyUnknown, {});
}

SftpOutcome SftpClient::StartSubsystem()
{
    const SshSession::Step step = Session->Run([&] {
        // libssh2 returns null both for an error and for a call that would block. Passing on the
        // session's last error gives Run a code by which to tell the two apart; Open does the
        // same.
        Sftp = libssh2_sftp_init(Session->Handle());
        return Sftp ? 0 : libssh2_session_last_errno(Session->Handle());
    });
    if (!step.Outcome.IsOk())
        return step.Outcome;
    if (!Sftp)
        return Session->LibraryFailure();
    return SftpOutcome::Success();
}

SftpOutcome SftpClient::Ready(const QByteArray& path) const
{
    if (!IsConnected())
        return SftpOutcome::Failure(SftpOutcomeKind::NotConnected);
    if (path.isEmpty() || path.contains('\0'))
        return SftpOutcome::Failure(SftpOutcomeKind::InvalidArgument);
    return SftpOutcome::Success();
}

SftpOutcome SftpClient::ReadyForFile(const QByteArray& path, qint64 offset) const
{
    if (const SftpOutcome ready = Ready(path); !ready.IsOk())
        return ready;
    // One file at a time: a second open would overwrite File, lose its handle and mix both files'
    // bytes in Pending.
    if (offset < 0 || File)
        return SftpOutcome::Failure(SftpOutcomeKind::InvalidArgument);
    return SftpOutcome::Success();
}

SftpOutcome SftpClient::Failure(int code)
{
    // This code means that the server answered with an SFTP status, which libssh2 keeps only for
    // the latest failure. Call this right after the failed request, before another one replaces
    // the status.
    if (code == LIBSSH2_ERROR_SFTP_PROTOCOL && Sftp)
        return StatusOutcome(libssh2_sftp_last_error(Sftp));
    return Session->LibraryFailure();
}

void SftpClient::SettleSession()
{
    // Runs from Settle's destructor. Settle is declared first in each call, so it is destroyed
    // after the other locals; Session is null if the client was not connected.
    if (Session && Session->IsBroken())
        Close();
}

// On success the caller owns the handle and must pass it to CloseHandle or keep it in File. A
// failure never returns a handle.
SftpResult<LIBSSH2_SFTP_HANDLE*> SftpClient::Open(const QByteArray& path, unsigned long flags, long mode, int type)
{
    LIBSSH2_SFTP_HANDLE* handle = nullptr;
    const SshSession::Step step = Session->Run([&] {
        handle = libssh2_sftp_open_ex(Sftp, path.constData(), unsigned(path.size()), flags, mode, type);
        return handle ? 0 : libssh2_session_last_errno(Session->Handle());
    });
    if (!step.Outcome.IsOk())
        return {step.Outcome, nullptr};
    if (!handle)
        return {Failure(step.Code), nullptr};
    return {SftpOutcome::Success(), handle};
}

SftpOutcome SftpClient::CloseHandle(LIBSSH2_SFTP_HANDLE* handle)
{
    if (Session->IsBroken()) {
        // On a severed connection the close fails at once and frees what it can.
        Session->Sever();
        libssh2_sftp_close_handle(handle);
        return SftpOutcome::Failure(SftpOutcomeKind::Network);
    }
    const SshSession::Step step = Session->Run([&] { return libssh2_sftp_close_handle(handle); });
    if (!step.Outcome.IsOk()) {
        // The second call relies on a failed Run having left the session broken: it then takes the
        // branch above, which frees the handle without waiting. The first outcome is returned, so
        // a timeout or a cancel is not hidden behind a plain Network failure.
        CloseHandle(handle);
        return step.Outcome;
    }
    return step.Code == 0 ? SftpOutcome::Success() : Failure(step.Code);
}

// The direction depends on how: STAT (links followed) and LSTAT (the link itself) fill attributes,
// while SETSTAT sends them to the server.
SftpOutcome SftpClient::Attributes(const QByteArray& path, int how, LIBSSH2_SFTP_ATTRIBUTES* attributes)
{
    const SshSession::Step step = Session->Run(
        [&] { return libssh2_sftp_stat_ex(Sftp, path.constData(), unsigned(path.size()), how, attributes); });
    if (!step.Outcome.IsOk())
        return step.Outcome;
    return step.Code == 0 ? SftpOutcome::Success() : Failure(step.Code);
}

SftpResult<QByteArray> SftpClient::PathQuery(const QByteArray& path, int how)
{
    QByteArray target(NameCapacity, '\0');
    const SshSession::Step step = Session->Run([&] {
        return libssh2_sftp_symlink_ex(
            Sftp, path.constData(), unsigned(path.size()), target.data(), unsigned(target.size()), how);
    });
    if (!step.Outcome.IsOk())
        return {step.Outcome, {}};
    if (step.Code < 0)
        return {Failure(step.Code), {}};
    // A code of zero or more is the length of the answer: "/srv/a" gives 6, and the buffer of 4097
    // bytes is cut to those 6.
    target.truncate(step.Code);
    return {SftpOutcome::Success(), target};
}

// A link's own facts from lstat are replaced by its target's; a target that
// cannot be reached leaves the link broken, not the listing failed.
SftpOutcome SftpClient::Describe(const QByteArray& path, SftpEntry* entry)
{
    SftpResult<QByteArray> target = PathQuery(path, LIBSSH2_SFTP_READLINK);
    // An unreadable link text alone is no failure: LinkTarget stays empty and the target is still
    // looked up.
    if (!target.IsOk() && target.Outcome.EndsSession())
        return target.Outcome;
    entry->IsLink = true;
    entry->LinkTarget = target.Value;
    LIBSSH2_SFTP_ATTRIBUTES attributes {};
    const SftpOutcome followed = Attributes(path, LIBSSH2_SFTP_STAT, &attributes);
    // Must come before the test below, or a lost connection would be reported as a broken link.
    if (followed.EndsSession())
        return followed;
    if (!followed.IsOk()) {
        // Only the type is reset; size, time and permissions remain those of the link itself,
        // which the caller filled in.
        entry->LinkBroken = true;
        entry->Type = SftpEntry::Kind::Other;
        return SftpOutcome::Success();
    }
    Fill(attributes, entry);
    return SftpOutcome::Success();
}

SftpResult<QList<SftpEntry>> SftpClient::List(const QByteArray& folder)
{
    const Settle settle {*this};
    if (const SftpOutcome ready = Ready(folder); !ready.IsOk())
        return {ready, {}};
    const SftpResult<LIBSSH2_SFTP_HANDLE*> opened = Open(folder, 0, 0, LIBSSH2_SFTP_OPENDIR);
    if (!opened.IsOk())
        return {opened.Outcome, {}};

    QList<SftpEntry> entries;
    // Positions, not pointers, because entries may move its elements as it grows.
    QList<qsizetype> links;
    QByteArray name(NameCapacity, '\0');
    SftpOutcome outcome;
    for (;;) {
        LIBSSH2_SFTP_ATTRIBUTES attributes {};
        const SshSession::Step step = Session->Run([&] {
            return libssh2_sftp_readdir_ex(opened.Value, name.data(), size_t(name.size()), nullptr, 0, &attributes);
        });
        // Errors leave the loop by break, not by return, so that the folder's handle is closed
        // below in every case.
        if (!step.Outcome.IsOk()) {
            outcome = step.Outcome;
            break;
        }
        if (step.Code == 0)
            break;
        if (step.Code < 0) {
            outcome = Failure(step.Code);
            break;
        }
        const QByteArray entryName(name.constData(), step.Code);
        if (entryName == "." || entryName == "..")
            continue;
        SftpEntry entry;
        entry.Name = entryName;
        Fill(attributes, &entry);
        // The size before the append is the index the entry is about to get: after two entries, a
        // link is noted as 2.
        if (IsLink(attributes))
            links << entries.size();
        entries << entry;
    }
    const SftpOutcome closed = CloseHandle(opened.Value);
    if (outcome.IsOk())
        outcome = closed;
    // The handle is closed first: servers limit how many a session may hold.
    for (qsizetype index : std::as_const(links)) {
        if (!outcome.IsOk())
            break;
        outcome = Describe(JoinPath(folder, entries[index].Name), &entries[index]);
    }
    // A failure discards the entries already read, so a caller never takes part of a folder for
    // the whole.
    if (!outcome.IsOk())
        return {outcome, {}};
    return {SftpOutcome::Success(), entries};
}

SftpResult<SftpEntry> SftpClient::Stat(const QByteArray& path)
{
    const Settle settle {*this};
    if (const SftpOutcome ready = Ready(path); !ready.IsOk())
        return {ready, {}};
    LIBSSH2_SFTP_ATTRIBUTES attributes {};
    // LSTAT, because STAT would follow the link and hide that there is one. The name comes from
    // the path as given, not from the server.
    if (const SftpOutcome outcome = Attributes(path, LIBSSH2_SFTP_LSTAT, &attributes); !outcome.IsOk())
        return {outcome, {}};
    SftpEntry entry;
    entry.Name = LastComponent(path);
    Fill(attributes, &entry);
    if (IsLink(attributes)) {
        if (const SftpOutcome outcome = Describe(path, &entry); !outcome.IsOk())
            return {outcome, {}};
    }
    return {SftpOutcome::Success(), entry};
}

SftpOutcome SftpClient::MakeFolder(const QByteArray& path)
{
    const Settle settle {*this};
    if (const SftpOutcome ready = Ready(path); !ready.IsOk())
        return ready;
    // Asks for mode 0755, which the server may narrow by its umask. A folder that exists already
    // is a failure here, not Ok.
    const SshSession::Step step = Session->Run([&] {
        return libssh2_sftp_mkdir_ex(Sftp, path.constData(), unsigned(path.size()),
            LIBSSH2_SFTP_S_IRWXU | LIBSSH2_SFTP_S_IRGRP | LIBSSH2_SFTP_S_IXGRP | LIBSSH2_SFTP_S_IROTH
                | LIBSSH2_SFTP_S_IXOTH);
    });
    if (!step.Outcome.IsOk())
        return step.Outcome;
    return step.Code == 0 ? SftpOutcome::Success() : Failure(step.Code);
}

SftpOutcome SftpClient::SetModificationTime(const QByteArray& path, qint64 seconds)
{
    const Settle settle {*this};
    if (const SftpOutcome ready = Ready(path); !ready.IsOk())
        return ready;
    // SFTP version 3 carries times as 32-bit unsigned seconds.
    if (seconds < 0 || seconds > qint64(std::numeric_limits<quint32>::max()))
        return SftpOutcome::Failure(SftpOutcomeKind::InvalidArgument, QString::number(seconds));
    // One flag covers both times, so the access time has to be read first and sent back with the
    // new one. If the server does not report it, both are set to seconds.
    LIBSSH2_SFTP_ATTRIBUTES attributes {};
    if (const SftpOutcome outcome = Attributes(path, LIBSSH2_SFTP_STAT, &attributes); !outcome.IsOk())
        return outcome;
    LIBSSH2_SFTP_ATTRIBUTES times {};
    // With this flag alone the server leaves size, owner and permissions as they are.
    times.flags = LIBSSH2_SFTP_ATTR_ACMODTIME;
    times.atime = (attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) ? attributes.atime : (unsigned long)seconds;
    times.mtime = (unsigned long)seconds;
    return Attributes(path, LIBSSH2_SFTP_SETSTAT, &times);
}

SftpResult<QByteArray> SftpClient::RealPath(const QByteArray& path)
{
    const Settle settle {*this};
    if (const SftpOutcome ready = Ready(path); !ready.IsOk())
        return {ready, {}};
    return PathQuery(path, LIBSSH2_SFTP_REALPATH);
}
