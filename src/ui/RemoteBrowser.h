#pragma once

#include "core/ListedEntry.h"
#include "sync/ServerPath.h"
#include "ui/BrowserSession.h"
#include "ui/ConnectSettings.h"

#include <QHash>
#include <QObject>
#include <QSet>

class ReportList;
class QTreeWidgetItem;

// The remote browser: a server's folders and files as a tree of rows, each
// folder listed once, on demand. Each row keeps the entry it was listed
// from and its path as the server's bytes; its texts are made from them. Connecting and listing run on the
// session's thread; the rows come back by posted events, and the list shows
// a busy cursor while a request is under way.
class RemoteBrowser : public QObject {
    Q_OBJECT

public:
    enum Column {
        NameColumn = 0,
        SizeColumn = 1,
        ModifiedColumn = 2,
    };

    explicit RemoteBrowser(ReportList& list, QObject* parent = nullptr);
    ~RemoteBrowser() override;

    void DefineColumns();
    // Empties the browser and connects anew; what an earlier connect had
    // under way is cancelled. The top row "/" follows a good login.
    void ConnectBrowser(const ConnectSettings& server);
    // Lists a folder row that has no child rows yet; file rows list nothing.
    void ListBrowserRow(QTreeWidgetItem* row);
    // Cancels what is under way (the window closes).
    void Abort();
    // Stops a connect under way at once, without a word about it.
    void CancelConnect();
    bool IsConnecting() const;
    QString ConnectingHost() const;

    // The row's remote path as spelt: empty for the top row, "/a/b" for b under a.
    QString RowPath(const QTreeWidgetItem* row) const;
    // The same with the server's bytes of each name.
    ServerPath RowServerPath(const QTreeWidgetItem* row) const;
    // A row listed as a file (a link the server resolved to a file included).
    bool IsFileRow(const QTreeWidgetItem* row) const;
    // A connect or a listing is under way.
    bool IsBusy() const;
    bool HoldsRow(const QTreeWidgetItem* row) const;
    // A row's number, which stays unique across connects; 0 for none.
    quint64 RowId(const QTreeWidgetItem* row) const;
    // The row of a number, null once it has gone.
    QTreeWidgetItem* RowOfId(quint64 id) const;

    static QString ConnectFailedMessage(const QString& host, const QString& error);
    static QString ConnectingText(const QString& host);

signals:
    // A connect or listing answered (tests and the busy state follow it).
    void Answered();
    // A connect began, or ended in any way.
    void ConnectingChanged(bool connecting);

protected:
    bool event(QEvent* event) override;

private:
    void ShowBusy();
    void SetConnecting(bool connecting);
    void AddRows(quint64 parentId, const class BrowserReplyEvent& reply);
    QTreeWidgetItem* AddRow(QTreeWidgetItem* row, const ListedEntry& entry, const ServerPath& path);

    struct BrowsedRow {
        QTreeWidgetItem* Row = nullptr;
        ListedEntry Entry;
        ServerPath Path;
    };
    const BrowsedRow* RowOf(const QTreeWidgetItem* row) const;

    ReportList& List;
    BrowserSession Session;
    quint64 CurrentSession = 0;
    bool Connecting = false;
    QString Host;
    QSet<quint64> Listing;
    QHash<quint64, BrowsedRow> Rows;
    quint64 LastRowId = 0;
};
