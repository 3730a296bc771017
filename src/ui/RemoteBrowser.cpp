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

// The date as listed, and the time of day where the listing gave one.
QString ModifiedText(const ListedEntry& entry)
{
    const CalendarTime& time = entry.LastWrite;
    if (!QDate::isValid(time.Year, time.Month, time.Day))
        return {};
    QString text = QString::asprintf("%04d-%02d-%02d", time.Year, time.Month, time.Day);
    if (entry.HasExactTime || !entry.HasListedYear)
        text += QString::asprintf(" %02d:%02d", time.Hour, time.Minute);
    return text;
}

} // namespace

RemoteBrowser::RemoteBrowser(ReportList& list, QObject* parent)
    : QObject(parent)
    , List(list)
    , Session(this)
{
    // Rows keep the order the server listed them in.
    List.setSortingEnabled(false);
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
    Listing.insert(id);
    Session.List(CurrentSession, id, RowServerPath(row));
    ShowBusy();
}

void RemoteBrowser::Abort()
{
    Session.CancelAll();
    Listing.clear();
    SetConnecting(false);
}

const RemoteBrowser::BrowsedRow* RemoteBrowser::RowOf(const QTreeWidgetItem* row) const
{
    const auto found = Rows.constFind(RowId(row));
    return found == Rows.cend() ? nullptr : &*found;
}

QString RemoteBrowser::RowPath(const QTreeWidgetItem* row) const
{
    return RowServerPath(row).Text;
}

ServerPath RemoteBrowser::RowServerPath(const QTreeWidgetItem* row) const
{
    const BrowsedRow* browsed = RowOf(row);
    return browsed ? browsed->Path : ServerPath();
}

bool RemoteBrowser::IsFileRow(const QTreeWidgetItem* row) const
{
    const BrowsedRow* browsed = RowOf(row);
    return browsed && !browsed->Entry.IsDirectory;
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
    return HoldsRow(row) ? row->data(NameColumn, RowIdRole).toULongLong() : 0;
}

QTreeWidgetItem* RemoteBrowser::RowOfId(quint64 id) const
{
    const auto found = Rows.constFind(id);
    return found == Rows.cend() ? nullptr : found->Row;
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
            QMessageBox::warning(List.window(), ProgramTitle(),
                ConnectFailedMessage(Host, reply.ErrorText));
            return true;
        }
        // The top row lists the login's own folder.
        ListedEntry top;
        top.Name = QStringLiteral("/");
        top.IsDirectory = true;
        ListBrowserRow(AddRow(List.InsertRow(top.Name, ShellIcons::IconForFolder()), top, ServerPath()));
        emit Answered();
        return true;
    }
    Listing.remove(reply.RowId);
    ShowBusy();
    QTreeWidgetItem* row = RowOfId(reply.RowId);
    // A folder that lists nothing stays unlisted and is asked again next time.
    if (row && reply.Succeeded && !List.HasChildRows(row)) {
        AddRows(reply.RowId, reply);
        List.ExpandRow(row);
    }
    emit Answered();
    return true;
}

QTreeWidgetItem* RemoteBrowser::AddRow(QTreeWidgetItem* row, const ListedEntry& entry, const ServerPath& path)
{
    row->setData(NameColumn, RowIdRole, ++LastRowId);
    Rows.insert(LastRowId, BrowsedRow {row, entry, path});
    return row;
}

void RemoteBrowser::AddRows(quint64 parentId, const BrowserReplyEvent& reply)
{
    const BrowsedRow parent = Rows.value(parentId);
    // Under the top row paths start at "/", as the login's folder is the server's root to the browser.
    const ServerPath folder = parent.Path.Bytes.isEmpty() ? ServerPath {QStringLiteral("/"), "/"} : parent.Path;
    for (const ListedEntry& entry : reply.Entries) {
        QTreeWidgetItem* row = List.InsertRow(entry.Name,
            entry.IsDirectory ? ShellIcons::IconForFolder() : ShellIcons::IconForName(entry.Name), parent.Row);
        if (!entry.IsDirectory)
            List.SetCellText(row, SizeColumn, FormatSize(quint64(qMax<qint64>(entry.Size, 0))));
        List.SetCellText(row, ModifiedColumn, ModifiedText(entry));
        AddRow(row, entry, folder.Join(entry.Name, entry.RawName));
    }
}
