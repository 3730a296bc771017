#include "ui/BrowserSession.h"

#include "core/EngineSettings.h"
#include "sync/FtpSyncEngine.h"
#include "ui/BrowserReplyEvent.h"

#include <QCoreApplication>

namespace {

// The date as listed, and the time of day where the listing gave one.
QString ModifiedText(const FtpFindRecord& record)
{
    const CalendarTime& time = record.LastWrite;
    if (!QDate::isValid(time.Year, time.Month, time.Day))
        return {};
    QString text = QString::asprintf("%04d-%02d-%02d", time.Year, time.Month, time.Day);
    if (record.HasExactTime || !record.HasListedYear)
        text += QString::asprintf(" %02d:%02d", time.Hour, time.Minute);
    return text;
}

// A failure, or an empty success when the server listed nothing.
RemoteResult ListFolder(FtpSyncEngine& engine, const QString& path, QList<BrowserEntry>* entries, bool* listed)
{
    QList<RemoteEntry> remoteEntries;
    const RemoteResult found = engine.ListRemoteEntries(path, &remoteEntries, listed);
    *listed = *listed && found;
    if (!*listed)
        return found;
    for (const RemoteEntry& remote : std::as_const(remoteEntries)) {
        const FtpFindRecord& record = remote.Listed;
        BrowserEntry entry;
        entry.Name = record.Name;
        entry.IsDirectory = record.IsDirectory;
        entry.Modified = ModifiedText(record);
        if (!record.IsDirectory)
            entry.Size = record.Size;
        entries->append(entry);
    }
    return found;
}

} // namespace

BrowserSession::BrowserSession(QObject* receiver)
    : Receiver(receiver)
    , Thread([this] { Run(); })
{
}

BrowserSession::~BrowserSession()
{
    {
        std::lock_guard locker(Lock);
        CancelAllLocked();
        Stopping = true;
    }
    Wake.notify_all();
    Thread.join();
}

quint64 BrowserSession::Connect(const ConnectSettings& server)
{
    Request request;
    request.IsConnect = true;
    request.Server = server;
    request.Cancel = CancelToken::Create();
    {
        std::lock_guard locker(Lock);
        CancelAllLocked();
        request.Session = ++LastSession;
        Waiting.push_back(request);
    }
    Wake.notify_all();
    return request.Session;
}

void BrowserSession::List(quint64 session, quint64 rowId, const QString& path)
{
    Request request;
    request.Session = session;
    request.RowId = rowId;
    request.Path = path;
    request.Cancel = CancelToken::Create();
    {
        std::lock_guard locker(Lock);
        Waiting.push_back(request);
    }
    Wake.notify_all();
}

void BrowserSession::CancelAll()
{
    std::lock_guard locker(Lock);
    CancelAllLocked();
}

void BrowserSession::CancelAllLocked()
{
    for (const Request& request : Waiting)
        request.Cancel->Cancel();
    Waiting.clear();
    if (Running)
        Running->Cancel();
}

void BrowserSession::Run()
{
    FtpSyncEngine engine;
    for (;;) {
        Request request;
        {
            std::unique_lock locker(Lock);
            Wake.wait(locker, [this] { return Stopping || !Waiting.empty(); });
            if (Stopping)
                return;
            request = Waiting.front();
            Waiting.pop_front();
            Running = request.Cancel;
        }
        Carry(engine, request);
        std::lock_guard locker(Lock);
        Running.reset();
    }
}

void BrowserSession::Carry(FtpSyncEngine& engine, const Request& request)
{
    engine.SetCancelToken(request.Cancel);
    bool succeeded = false;
    QString failure;
    QList<BrowserEntry> entries;
    if (request.IsConnect) {
        const ConnectSettings& server = request.Server;
        // The settings as they are now, changed since the last connect or not.
        engine.TakeSettings(EngineSettings());
        engine.SetTls(server.Tls, server.TlsFingerprint);
        succeeded = engine.Connect(server.Host, server.User, server.Password, quint16(server.Port), server.Passive);
        failure = engine.GetErrorText();
    } else {
        failure = ListFolder(engine, request.Path, &entries, &succeeded).Text;
    }
    // An answer to a cancelled request would only be thrown away.
    if (request.Cancel->IsCancelled())
        return;
    const auto kind = request.IsConnect ? BrowserReplyEvent::Kind::Connected : BrowserReplyEvent::Kind::Listed;
    QCoreApplication::postEvent(Receiver,
        new BrowserReplyEvent(kind, request.Session, request.RowId, succeeded, std::move(entries),
            succeeded ? QString() : failure));
}
