#pragma once

#include "ui/BrowserSession.h"
#include "ui/ConnectSettings.h"

#include <QHash>
#include <QObject>
#include <QSet>

class ReportList;
class QTreeWidgetItem;

// The remote browser: a server's folders and files as a tree of rows, each
// folder listed once, on demand. Connecting and listing run on the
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

    // The row's remote path: empty for the top row, "/a/b" for b under a.
    QString RowPath(const QTreeWidgetItem* row) const;
    // A file row is one with a size text.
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
    void AddRows(QTreeWidgetItem* parent, const class BrowserReplyEvent& reply);

    ReportList& List;
    BrowserSession Session;
    quint64 CurrentSession = 0;
    bool Connecting = false;
    QString Host;
    QSet<quint64> Listing;
    QHash<quint64, QTreeWidgetItem*> Rows;
    quint64 LastRowId = 0;
};
