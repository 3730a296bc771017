/*
 * Gives one set of requests, connect, resolve and list, over either FTP or SFTP, with the same
 * kind of result. Connect has to come first: it picks the protocol, and whether Sftp is set
 * afterwards tells List and Resolve which connection to use. Each request passes its outcome
 * through Finish, which separates done, failed and cancelled.
 */
#include "core/RemoteListing.h"

#include "core/EngineSettings.h"
#include "jobs/SyncJob.h"
#include "sync/FtpSyncEngine.h"
#include "sync/SftpRunConnection.h"
#include "sync/SpelledPath.h"

namespace {

bool IsDotEntry(const FtpFindRecord& record)
{
    return record.Name == QLatin1String(".") || record.Name == QLatin1String("..");
}

// Only the two host key refusals matter to a caller, who may offer to accept the key; any other
// kind of failure is told by its error text alone.
ListingResult::KeyRefusal RefusalOf(SftpOutcomeKind kind)
{
    switch (kind) {
    case SftpOutcomeKind::HostKeyUnknown:
        return ListingResult::KeyRefusal::Unknown;
    case SftpOutcomeKind::HostKeyChanged:
        return ListingResult::KeyRefusal::Changed;
    default:
        return ListingResult::KeyRefusal::None;
    }
}

} // namespace

RemoteListing::RemoteListing()
    : Engine(std::make_unique<FtpSyncEngine>())
{
}

// Defined here because the header only declares the two connection classes, and unique_ptr needs
// their full definitions to delete them.
RemoteListing::~RemoteListing() = default;

// Cancellation is checked first, since a cancelled request often comes back as a failure too, and
// its error text would mislead. Even a request that succeeded counts as cancelled once its token
// is set.
ListingResult RemoteListing::Finish(const QString& failure, bool succeeded, const CancelTokenPtr& cancel)
{
    if (cancel->IsCancelled())
        return {ListingResult::Kind::Cancelled, {}, {}, {}};
    if (!succeeded)
        return {ListingResult::Kind::Failed, failure, {}, {}};
    return {};
}

ListingResult RemoteListing::ConnectSftp(const ListingServer& server, const CancelTokenPtr& cancel)
{
    Sftp = std::make_unique<SftpRunConnection>(SftpConnectOptions {}, SftpTimeouts(EngineSettings().Timeouts));
    Sftp->SetCancelToken(cancel);
    // The SFTP connection takes its login from a job, so the server's data is put into a temporary
    // one; its folders stay unset.
    SyncJob login;
    login.Protocol = JobProtocol::Sftp;
    login.Host = server.Host;
    login.Port = server.Port;
    login.User = server.User;
    login.Pass = server.Password;
    login.SSHHostKey = server.SshHostKey;
    login.SSHKeyFile = server.SshKeyFile;
    login.SSHKeyPass = server.SshKeyPass;
    const RemoteResult connected = Sftp->Connect(login);
    ListingResult result = Finish(connected.Text, bool(connected), cancel);
    if (!result.Succeeded()) {
        // The kind of refusal is asked of the connection itself, as the RemoteResult is used only
        // for its text and success. The fingerprint is filled in only for a refused key.
        result.HostKey = RefusalOf(Sftp->LastConnectKind());
        if (result.HostKey != ListingResult::KeyRefusal::None)
            result.Fingerprint = Sftp->ServerFingerprint();
    }
    return result;
}

ListingResult RemoteListing::Connect(const ListingServer& server, CancelTokenPtr cancel)
{
    // An SFTP connection left from an earlier Connect must go first, or List and Resolve would
    // still use it after a switch to FTP.
    Sftp.reset();
    if (server.Protocol == JobProtocol::Sftp)
        return ConnectSftp(server, cancel);
    Engine->SetCancelToken(cancel);
    // The settings as they are now, changed since the last connect or not.
    Engine->TakeSettings(EngineSettings());
    Engine->SetTls(server.Tls, server.TlsFingerprint);
    const bool connected = Engine->Connect(server.Host, server.User, server.Password, server.Port, server.Passive);
    return Finish(Engine->GetErrorText(), connected, cancel);
}

ListingResult RemoteListing::List(const ServerPath& folder, CancelTokenPtr cancel, QList<FtpFindRecord>* entries)
{
    // Cleared before the request, so entries of an earlier folder cannot remain after a failure.
    // Entries that arrived before a failure are still handed over, so the caller must look at the
    // result.
    entries->clear();
    if (Sftp) {
        Sftp->SetCancelToken(cancel);
        QList<FtpFindRecord> records;
        // The login's own folder where no path was given.
        const RemoteResult result = Sftp->List(folder.Bytes.isEmpty() ? QByteArray(".") : folder.Bytes, &records);
        for (const FtpFindRecord& record : std::as_const(records)) {
            // Only the SFTP records are filtered here; the engine's entries below are passed on as
            // they come.
            if (!IsDotEntry(record))
                entries->append(record);
        }
        return Finish(result.Text, bool(result), cancel);
    }
    Engine->SetCancelToken(cancel);
    QList<RemoteEntry> listed;
    const RemoteResult result = Engine->ListRemoteEntries(folder.Bytes, &listed);
    for (const RemoteEntry& entry : std::as_const(listed))
        entries->append(entry.Listed);
    return Finish(result.Text, bool(result), cancel);
}

ListingResult RemoteListing::Resolve(const QString& text, CancelTokenPtr cancel, ServerPath* path)
{
    if (Sftp) {
        Sftp->SetCancelToken(cancel);
        const RemoteResult result = ResolveSpelledPath(text, SpelledPathSteps::Of(*Sftp), path);
        return Finish(result.Text, bool(result), cancel);
    }
    Engine->SetCancelToken(cancel);
    const RemoteResult result = Engine->ResolvePath(text, path);
    return Finish(result.Text, bool(result), cancel);
}
