#include "core/RemoteListing.h"

#include "core/EngineSettings.h"
#include "sync/FtpSyncEngine.h"
#include "sync/SpelledPath.h"

namespace {

bool IsDotEntry(const FtpFindRecord& record)
{
    return record.IsDirectory && (record.Name == QLatin1String(".") || record.Name == QLatin1String(".."));
}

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
    ApplyEngineSettings(*Engine);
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

ListingResult RemoteListing::Finish(const FtpResult& result, const CancelTokenPtr& cancel)
{
    return Finish(result.Text(), bool(result), cancel);
}

ListingResult RemoteListing::Connect(const ListingServer& server, CancelTokenPtr cancel)
{
    Engine->SetCancelToken(cancel);
    Engine->Client().SetTls(server.Tls, server.TlsFingerprint);
    const bool connected = Engine->Connect(server.Host, server.User, server.Password, server.Port, server.Passive);
    return Finish(Engine->GetErrorText(), connected, cancel);
}

ListingResult RemoteListing::List(const ServerPath& folder, CancelTokenPtr cancel, QList<ListedEntry>* entries)
{
    entries->clear();
    Engine->SetCancelToken(cancel);
    QList<FtpFindRecord> records;
    if (const FtpResult found = Engine->Client().FindFiles(folder.Bytes, &records); !found)
        return Finish(found, cancel);
    for (const FtpFindRecord& record : std::as_const(records)) {
        if (IsDotEntry(record))
            continue;
        ListedEntry entry = EntryOf(record);
        if (!entry.IsDirectory && entry.Size < 0)
            entry.Size = Engine->QueryRemoteSize(JoinRemote(folder.Bytes, record.RawName));
        entries->append(entry);
    }
    return Finish(FtpResult(), cancel);
}

ListingResult RemoteListing::Resolve(const QString& text, CancelTokenPtr cancel, ServerPath* path)
{
    Engine->SetCancelToken(cancel);
    return Finish(ResolveSpelledPath(text, SpelledPathSteps::Of(Engine->Client()), path), cancel);
}
