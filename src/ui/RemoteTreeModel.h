#pragma once

#include "ftp/FtpFindRecord.h"
#include "sync/ServerPath.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QList>

#include <memory>
#include <vector>

// A server's folders and files as the browser listed them: one top row "/"
// for the login's folder, under each folder the entries of its listing. A
// row keeps its whole entry, raw name bytes included, and its path as the
// server's bytes; the shown texts are made from them. Each row has a number
// that stays unique across connects, by which late answers find it.
class RemoteTreeModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum Column {
        NameColumn = 0,
        SizeColumn = 1,
        ModifiedColumn = 2,
        ColumnCount = 3,
    };

    explicit RemoteTreeModel(QObject* parent = nullptr);
    ~RemoteTreeModel() override;

    // Forgets every row.
    void Clear();
    // The top row after a good login.
    QModelIndex AddTop();
    // The folder's listed entries under its row, in the order listed.
    void AddChildren(const QModelIndex& folder, const QList<FtpFindRecord>& entries);

    quint64 RowId(const QModelIndex& row) const;
    // Invalid once the row has gone.
    QModelIndex RowOfId(quint64 id) const;
    bool HoldsRow(const QModelIndex& row) const;
    // Empty for the top row, "/a/b" for b under a, as spelt and as the server's bytes.
    ServerPath RowPath(const QModelIndex& row) const;
    // A row listed as a file (a link the server resolved to a file included).
    bool IsFileRow(const QModelIndex& row) const;
    const FtpFindRecord* Entry(const QModelIndex& row) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    // Asked of any cell of a row, so that a double click anywhere on a listed folder folds it.
    bool hasChildren(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Node {
        quint64 Id = 0;
        Node* Parent = nullptr;
        int Position = 0;
        FtpFindRecord Entry;
        ServerPath Path;
        std::vector<std::unique_ptr<Node>> Children;
    };

    Node* NodeOf(const QModelIndex& index) const;
    QModelIndex IndexOf(const Node* node, int column = 0) const;
    Node* Adopt(Node* parent, FtpFindRecord entry, ServerPath path);
    QString CellText(const Node& node, int column) const;

    // The invisible root above the top row.
    Node Root;
    QHash<quint64, Node*> Nodes;
    quint64 LastId = 0;
};
