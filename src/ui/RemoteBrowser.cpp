/*
 * Shows a server's tree by sending connect and list requests to the session and turning the
 * answers, which arrive as events, into rows. Each request carries a row number instead of a
 * pointer, and Rows leads from the number back to the row if it still exists. CurrentSession sorts
 * out answers of earlier connects, while Connecting and Listing record what is under way and drive
 * the busy cursor. A good connect inserts the top row and lists it at once; deeper folders wait
 * for ListBrowserRow.
 */
#include "ui/RemoteBrowser.h"

#include "ui/BrowserReplyEvent.h"
#include "ui/FormatSize.h"
#include "ui/ProgramTitle.h"
#include "ui/ReportList.h"
#include "ui/ShellIcons.h"

#include <QEvent>
#include <QMessageBox>

namespace {

// Item data of column 0: the row's number, by which answers find it.
constexpr int RowIdRole = Qt::UserRole + 1;

} // namespace

RemoteBrowser::RemoteBrowser(ReportList& list, QObject* parent)
    : QObject(parent)
    , List(list)
    , Session(this)
{
    // Rows keep the order the server listed them in.
    List.setSortingEnabled(false);
    // Keeps Rows free of dangling pointers: an answer for a deleted row then finds null and is
    // dropped.
    connect(&List, &ReportList::RowAboutToBeDeleted, this,
        [this](QTreeWidgetItem* row) { Rows.remove(row->data(NameColumn, RowIdRole).toULongLong()); });
}

RemoteBrowser::~RemoteBrowser() = default;

void RemoteBrowser::DefineColumns()
{
    List.DefineColumn(NameColumn, QStringLiteral("远程目录"), 684, Qt::AlignLeft);
    List.DefineColumn(SizeColumn, QStringLiteral("大小"), 60, Qt::AlignRight);
    List.DefineColumn(ModifiedColumn, QStringLiteral("修改时间"), 120, Qt::AlignLeft);
}

QString RemoteBrowser::ConnectingText(const QString& host)
{
    return QStringLiteral("正在连接 %1 …").arg(host);
}

QString RemoteBrowser::ConnectFailedMessage(const QString& host, const QString& error)
{
    return QStringLiteral("无法连接到 %1：%2").arg(host, error);
}

void RemoteBrowser::ConnectBrowser(const ConnectSettings& server)
{
    // Each deletion is announced, which empties Rows too. LastRowId runs on, so an old number
    // cannot match a new row.
    List.DeleteAllRows();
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

void RemoteBrowser::ListBrowserRow(QTreeWidgetItem* row)
{
    if (!HoldsRow(row) || List.HasChildRows(row) || IsFileRow(row))
        return;
    const quint64 id = RowId(row);
    // A second double click while the folder is being listed asks nothing more.
    if (Listing.contains(id))
        return;
    // Noted before ShowBusy, which looks at this set to choose the cursor.
    Listing.insert(id);
    Session.List(CurrentSession, id, RowPath(row));
    ShowBusy();
}

void RemoteBrowser::Abort()
{
    Session.CancelAll();
    Listing.clear();
    SetConnecting(false);
}

QString RemoteBrowser::RowPath(const QTreeWidgetItem* row) const
{
    QStringList names;
    // The loop stops at the row without a parent, so the top row's own "/" is left out. For b
    // under a the names are a, b and the path is /a/b.
    for (; row && List.ParentRow(row); row = List.ParentRow(row))
        names.prepend(List.CellText(row, NameColumn));
    if (names.isEmpty())
        return {};
    return u'/' + names.join(u'/');
}

bool RemoteBrowser::IsFileRow(const QTreeWidgetItem* row) const
{
    return !List.CellText(row, SizeColumn).isEmpty();
}

bool RemoteBrowser::IsBusy() const
{
    return Connecting || !Listing.isEmpty();
}

bool RemoteBrowser::HoldsRow(const QTreeWidgetItem* row) const
{
    return row && row->treeWidget() == &List;
}

quint64 RemoteBrowser::RowId(const QTreeWidgetItem* row) const
{
    // Numbers start at 1, which leaves 0 free to mean no row.
    return HoldsRow(row) ? row->data(NameColumn, RowIdRole).toULongLong() : 0;
}

QTreeWidgetItem* RemoteBrowser::RowOfId(quint64 id) const
{
    return Rows.value(id);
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
    // An answer from another session is swallowed without touching the state of the current one.
    if (reply.Session != CurrentSession)
        return true;
    if (reply.RequestKind == BrowserReplyEvent::Kind::Connected) {
        // The state is settled and Answered sent before the message box opens, because the box
        // runs its own event loop and returns only when closed.
        SetConnecting(false);
        if (!reply.Succeeded) {
            emit Answered();
            QMessageBox::warning(List.window(), ProgramTitle(),
                ConnectFailedMessage(Host, reply.ErrorText));
            return true;
        }
        QTreeWidgetItem* top = List.InsertRow(QStringLiteral("/"), ShellIcons::IconForFolder());
        // The number must be set before ListBrowserRow, which sends it with the request.
        top->setData(NameColumn, RowIdRole, ++LastRowId);
        Rows.insert(LastRowId, top);
        ListBrowserRow(top);
        emit Answered();
        return true;
    }
    // Removed on failure as well, so a further double click can ask again.
    Listing.remove(reply.RowId);
    ShowBusy();
    QTreeWidgetItem* row = Rows.value(reply.RowId);
    // A folder that lists nothing stays unlisted and is asked again next time.
    if (row && reply.Succeeded && !List.HasChildRows(row)) {
        AddRows(row, reply);
        List.ExpandRow(row);
    }
    emit Answered();
    return true;
}

void RemoteBrowser::AddRows(QTreeWidgetItem* parent, const BrowserReplyEvent& reply)
{
    for (const BrowserEntry& entry : reply.Entries) {
        QTreeWidgetItem* row = List.InsertRow(
            entry.Name, entry.IsDirectory ? ShellIcons::IconForFolder() : ShellIcons::IconForName(entry.Name), parent);
        // The size text is what IsFileRow goes by; folders must keep this cell empty or they could
        // not be opened.
        if (!entry.IsDirectory)
            List.SetCellText(row, SizeColumn, FormatSize(quint64(entry.Size)));
        List.SetCellText(row, ModifiedColumn, entry.Modified);
        row->setData(NameColumn, RowIdRole, ++LastRowId);
        Rows.insert(LastRowId, row);
    }
}
