#include "core/RemoteListing.h"

#include "core/EngineSettings.h"
#include "sync/FtpSyncEngine.h"

namespace {

ListedEntry EntryOf(const FtpFindRecord& record)
{
    ListedEntry entry;
    entry.Name = record.Name;
    entry.RawName = record.RawName;
    entry.NameEscaped = record.NameEscaped;
    entry.IsDirectory = record.IsDirectory;
    entry.IsLink = record.IsLink;
    entry.LinkTarget = record.LinkTarget;
    entry.Size = record.Size;
    entry.LastWrite = record.LastWrite;
    entry.HasListedYear = record.HasListedYear;
    entry.HasExactTime = record.HasExactTime;
    return entry;
}

} // namespace

RemoteListing::RemoteListing()
    : Engine(std::make_unique<FtpSyncEngine>())
{
}

RemoteListing::~RemoteListing() = default;

ListingResult RemoteListing::Finish(const QString& failure, bool succeeded, const CancelTokenPtr& cancel)
{
    if (cancel->IsCancelled())
        return {ListingResult::Kind::Cancelled, {}};
    if (!succeeded)
        return {ListingResult::Kind::Failed, failure};
    return {};
}

ListingResult RemoteListing::Connect(const ListingServer& server, CancelTokenPtr cancel)
{
    Engine->SetCancelToken(cancel);
    // The settings as they are now, changed since the last connect or not.
    Engine->TakeSettings(EngineSettings());
    Engine->SetTls(server.Tls, server.TlsFingerprint);
    const bool connected = Engine->Connect(server.Host, server.User, server.Password, server.Port, server.Passive);
    return Finish(Engine->GetErrorText(), connected, cancel);
}

ListingResult RemoteListing::List(const ServerPath& folder, CancelTokenPtr cancel, QList<ListedEntry>* entries)
{
    entries->clear();
    Engine->SetCancelToken(cancel);
    QList<RemoteEntry> listed;
    const RemoteResult result = Engine->ListRemoteEntries(folder.Bytes, &listed);
    for (const RemoteEntry& entry : std::as_const(listed))
        entries->append(EntryOf(entry.Listed));
    return Finish(result.Text, bool(result), cancel);
}

ListingResult RemoteListing::Resolve(const QString& text, CancelTokenPtr cancel, ServerPath* path)
{
    Engine->SetCancelToken(cancel);
    const RemoteResult result = Engine->ResolvePath(text, path);
    return Finish(result.Text, bool(result), cancel);
}
