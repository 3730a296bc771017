#pragma once

#include "sync/ServerPath.h"
#include "ui/BrowserSession.h"
#include "core/ListingServer.h"
#include "ui/RemoteTreeModel.h"

#include <QObject>
#include <QSet>

class ReportList;

// The remote browser: a server's folders and files as a tree of rows, each
// folder listed once, on demand. Connecting and listing run on the
// session's thread; the rows come back by posted events into the browser's
// model, and the list shows a busy cursor while a request is under way.
class RemoteBrowser : public QObject {
    Q_OBJECT

public:
    static constexpr int NameColumn = RemoteTreeModel::NameColumn;
    static constexpr int SizeColumn = RemoteTreeModel::SizeColumn;
    static constexpr int ModifiedColumn = RemoteTreeModel::ModifiedColumn;

    explicit RemoteBrowser(ReportList& list, QObject* parent = nullptr);
    ~RemoteBrowser() override;

    void DefineColumns();
    // Empties the browser and connects anew; what an earlier connect had
    // under way is cancelled. The top row "/" follows a good login.
    void ConnectBrowser(const ListingServer& server);
    // Lists a folder row that has no child rows yet; file rows list nothing.
    void ListBrowserRow(const QModelIndex& row);
    // Cancels what is under way (the window closes).
    void Abort();
    // Stops a connect under way at once, without a word about it.
    void CancelConnect();
    bool IsConnecting() const;
    QString ConnectingHost() const;

    const RemoteTreeModel& Model() const;
    // The first row of the browser, invalid when it is empty.
    QModelIndex TopRow() const;
    // The row's remote path as spelt: empty for the top row, "/a/b" for b under a.
    QString RowPath(const QModelIndex& row) const;
    // The same with the server's bytes of each name.
    ServerPath RowServerPath(const QModelIndex& row) const;
    bool IsFileRow(const QModelIndex& row) const;
    // A connect or a listing is under way.
    bool IsBusy() const;
    // A row's number, which stays unique across connects; 0 for none.
    quint64 RowId(const QModelIndex& row) const;
    // The row of a number, invalid once it has gone.
    QModelIndex RowOfId(quint64 id) const;

    static QString ConnectFailedMessage(const QString& host, const QString& error);
    static QString ConnectingText(const QString& host);
    // The question an SFTP server's unknown host key raises.
    static QString TrustHostKeyQuestion(const QString& host, const QString& fingerprint);

signals:
    // A connect or listing answered (tests and the busy state follow it).
    void Answered();
    // A connect began, or ended in any way.
    void ConnectingChanged(bool connecting);
    // The user trusts the unknown host key of the server just refused.
    void HostKeyTrusted(const QString& fingerprint);

protected:
    bool event(QEvent* event) override;

private:
    void ShowBusy();
    void SetConnecting(bool connecting);

    ReportList& List;
    RemoteTreeModel Rows;
    BrowserSession Session;
    quint64 CurrentSession = 0;
    bool Connecting = false;
    QString Host;
    QSet<quint64> Listing;
};
