#include "ui/RemoteBrowser.h"

#include "ui/BrowserReplyEvent.h"
#include "ui/ProgramTitle.h"
#include "ui/ReportList.h"

#include <QEvent>
#include <QMessageBox>

RemoteBrowser::RemoteBrowser(ReportList& list, QObject* parent)
    : QObject(parent)
    , List(list)
    , Session(this)
{
    // Rows keep the order the server listed them in.
    List.setSortingEnabled(false);
    List.setModel(&Rows);
}

RemoteBrowser::~RemoteBrowser()
{
    // The list may outlive the browser for a moment while the window goes.
    List.setModel(nullptr);
}

void RemoteBrowser::DefineColumns()
{
    List.SetColumnWidths({684, 60, 120});
}

QString RemoteBrowser::ConnectingText(const QString& host)
{
    return QStringLiteral("正在连接 %1 …").arg(host);
}

QString RemoteBrowser::ConnectFailedMessage(const QString& host, const QString& error)
{
    return QStringLiteral("无法连接到 %1：%2").arg(host, error);
}

QString RemoteBrowser::TrustHostKeyQuestion(const QString& host, const QString& fingerprint)
{
    return QStringLiteral("%1 的主机密钥不在 known_hosts 中：\n%2\n\n请先向服务器管理员核对此指纹。是否信任此密钥并连接？")
        .arg(host, fingerprint);
}

void RemoteBrowser::ConnectBrowser(const ListingServer& server)
{
    Rows.Clear();
    Listing.clear();
    CurrentSession = Session.Connect(server);
    Host = server.Host;
    SetConnecting(true);
}

void RemoteBrowser::SetConnecting(bool connecting)
{
    const bool changed = Connecting != connecting;
    Connecting = connecting;
    ShowBusy();
    // Connecting anew during a connect changes the host but not the state, so no signal is sent
    // then.
    if (changed)
        emit ConnectingChanged(connecting);
}

void RemoteBrowser::CancelConnect()
{
    if (!Connecting)
        return;
    Session.CancelAll();
    // The cancelled connect's answer, still on its way, belongs to no session now.
    CurrentSession = 0;
    Listing.clear();
    SetConnecting(false);
}

bool RemoteBrowser::IsConnecting() const
{
    return Connecting;
}

QString RemoteBrowser::ConnectingHost() const
{
    return Host;
}

void RemoteBrowser::ListBrowserRow(const QModelIndex& row)
{
    if (!Rows.HoldsRow(row) || Rows.rowCount(row.siblingAtColumn(0)) > 0 || Rows.IsFileRow(row))
        return;
    const quint64 id = Rows.RowId(row);
    // A second double click while the folder is being listed asks nothing more.
    if (Listing.contains(id))
        return;
    Listing.insert(id);
    Session.List(CurrentSession, id, Rows.RowPath(row));
    ShowBusy();
}

void RemoteBrowser::Abort()
{
    Session.CancelAll();
    Listing.clear();
    SetConnecting(false);
}

const RemoteTreeModel& RemoteBrowser::Model() const
{
    return Rows;
}

QModelIndex RemoteBrowser::TopRow() const
{
    return Rows.index(0, 0);
}

QString RemoteBrowser::RowPath(const QModelIndex& row) const
{
    return Rows.RowPath(row).Text;
}

ServerPath RemoteBrowser::RowServerPath(const QModelIndex& row) const
{
    return Rows.RowPath(row);
}

bool RemoteBrowser::IsFileRow(const QModelIndex& row) const
{
    return Rows.IsFileRow(row);
}

bool RemoteBrowser::IsBusy() const
{
    return Connecting || !Listing.isEmpty();
}

quint64 RemoteBrowser::RowId(const QModelIndex& row) const
{
    return Rows.RowId(row);
}

QModelIndex RemoteBrowser::RowOfId(quint64 id) const
{
    return Rows.RowOfId(id);
}

void RemoteBrowser::ShowBusy()
{
    // The list stays usable meanwhile: the busy arrow, not the wait cursor.
    if (IsBusy())
        List.viewport()->setCursor(Qt::BusyCursor);
    else
        List.viewport()->unsetCursor();
}

bool RemoteBrowser::event(QEvent* event)
{
    if (event->type() != BrowserReplyEvent::EventType())
        return QObject::event(event);
    const auto& reply = *static_cast<BrowserReplyEvent*>(event);
    if (reply.Session != CurrentSession)
        return true;
    if (reply.RequestKind == BrowserReplyEvent::Kind::Connected) {
        SetConnecting(false);
        if (!reply.Succeeded) {
            emit Answered();
            // Only an unknown key may be trusted here; a changed one is refused with its warning alone.
            if (reply.HostKey == ListingResult::KeyRefusal::Unknown) {
                if (QMessageBox::question(List.window(), ProgramTitle(), TrustHostKeyQuestion(Host, reply.Fingerprint))
                    == QMessageBox::Yes)
                    emit HostKeyTrusted(reply.Fingerprint);
                return true;
            }
            QMessageBox::warning(List.window(), ProgramTitle(),
                ConnectFailedMessage(Host, reply.ErrorText));
            return true;
        }
        ListBrowserRow(Rows.AddTop());
        emit Answered();
        return true;
    }
    Listing.remove(reply.RowId);
    ShowBusy();
    const QModelIndex row = Rows.RowOfId(reply.RowId);
    // A folder that lists nothing stays unlisted and is asked again next time.
    if (row.isValid() && reply.Succeeded && Rows.rowCount(row) == 0 && !reply.Entries.isEmpty()) {
        Rows.AddChildren(row, reply.Entries);
        List.expand(row);
    }
    emit Answered();
    return true;
}
