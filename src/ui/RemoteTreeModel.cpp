/*
 * Keeps a tree of nodes owned by their parents and answers Qt's item-model calls from it. An index
 * carries a raw pointer to its node; NodeOf and IndexOf convert between the two. Rows are only
 * appended or wiped all together, so the position stored in a node stays right. A hash from row
 * number to node lets a caller hold a number during a slow listing and find out afterwards whether
 * the row still exists.
 */
#include "ui/RemoteTreeModel.h"

#include "ui/ColumnHeaders.h"
#include "ui/FormatSize.h"
#include "ui/ShellIcons.h"

#include <QDate>

namespace {

// The date as listed, and the time of day where the listing gave one.
QString ModifiedText(const FtpFindRecord& entry)
{
    const CalendarTime& time = entry.LastWrite;
    // A date that does not exist, such as month 0, leaves the cell empty.
    if (!QDate::isValid(time.Year, time.Month, time.Day))
        return {};
    QString text = QString::asprintf("%04d-%02d-%02d", time.Year, time.Month, time.Day);
    // The time is left out only when the listing gave a year but no exact time: "2023-05-07"
    // stands alone then, while an entry listed without a year reads "2023-05-07 13:45".
    if (entry.HasExactTime || !entry.HasListedYear)
        text += QString::asprintf(" %02d:%02d", time.Hour, time.Minute);
    return text;
}

// Must stay in the order of the Column enum.
constexpr ColumnHeader Columns[RemoteTreeModel::ColumnCount] = {
    {u"远程目录", Qt::AlignLeft},
    {u"大小", Qt::AlignRight},
    {u"修改时间", Qt::AlignLeft},
};

} // namespace

RemoteTreeModel::RemoteTreeModel(QObject* parent)
    : QAbstractItemModel(parent)
{
}

RemoteTreeModel::~RemoteTreeModel() = default;

void RemoteTreeModel::Clear()
{
    // The reset makes views drop their indexes, whose node pointers die here. LastId keeps
    // counting, so an old number cannot match a row added later.
    beginResetModel();
    Root.Children.clear();
    Nodes.clear();
    endResetModel();
}

RemoteTreeModel::Node* RemoteTreeModel::Adopt(Node* parent, FtpFindRecord entry, ServerPath path)
{
    auto node = std::make_unique<Node>();
    // Counting starts at 1, which leaves 0 free to mean "no row".
    node->Id = ++LastId;
    node->Parent = parent;
    node->Position = int(parent->Children.size());
    node->Entry = std::move(entry);
    node->Path = std::move(path);
    Nodes.insert(node->Id, node.get());
    // Only the unique_ptr moves when the vector grows; the node keeps its address, so pointers in
    // the hash and in indexes stay good. The caller must have announced the insertion to the
    // views.
    parent->Children.push_back(std::move(node));
    return parent->Children.back().get();
}

QModelIndex RemoteTreeModel::AddTop()
{
    FtpFindRecord top;
    top.Name = QStringLiteral("/");
    top.IsDirectory = true;
    const int position = int(Root.Children.size());
    beginInsertRows({}, position, position);
    // The empty path marks this row for AddChildren, which starts its children's paths at "/".
    Node* node = Adopt(&Root, top, ServerPath());
    endInsertRows();
    return IndexOf(node);
}

void RemoteTreeModel::AddChildren(const QModelIndex& folder, const QList<FtpFindRecord>& entries)
{
    Node* parent = NodeOf(folder);
    if (!parent || entries.isEmpty())
        return;
    // Under the top row paths start at "/": the login's folder is the root the browser shows.
    const ServerPath base = parent->Path.Bytes.isEmpty() ? ServerPath {QStringLiteral("/"), "/"} : parent->Path;
    const int first = int(parent->Children.size());
    // The last row is inclusive: three entries under a folder with none are rows 0 to 2. An empty
    // listing has returned above, since its last row would come before its first.
    beginInsertRows(folder.siblingAtColumn(0), first, first + int(entries.size()) - 1);
    for (const FtpFindRecord& entry : entries)
        Adopt(parent, entry, base.Join(entry.Name, entry.RawName));
    endInsertRows();
}

quint64 RemoteTreeModel::RowId(const QModelIndex& row) const
{
    const Node* node = NodeOf(row);
    return node ? node->Id : 0;
}

QModelIndex RemoteTreeModel::RowOfId(quint64 id) const
{
    // An unknown number yields a null node and so an invalid index.
    return IndexOf(Nodes.value(id));
}

bool RemoteTreeModel::HoldsRow(const QModelIndex& row) const
{
    return NodeOf(row) != nullptr;
}

ServerPath RemoteTreeModel::RowPath(const QModelIndex& row) const
{
    const Node* node = NodeOf(row);
    return node ? node->Path : ServerPath();
}

bool RemoteTreeModel::IsFileRow(const QModelIndex& row) const
{
    const Node* node = NodeOf(row);
    return node && !node->Entry.IsDirectory;
}

const FtpFindRecord* RemoteTreeModel::Entry(const QModelIndex& row) const
{
    const Node* node = NodeOf(row);
    return node ? &node->Entry : nullptr;
}

RemoteTreeModel::Node* RemoteTreeModel::NodeOf(const QModelIndex& index) const
{
    // Another model's index would hold a foreign pointer. An index saved from before Clear still
    // passes this test, so keep a RowId over a reset, not an index.
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return static_cast<Node*>(index.internalPointer());
}

QModelIndex RemoteTreeModel::IndexOf(const Node* node, int column) const
{
    // The root has no index of its own, so the parent of the top row comes out invalid, which is
    // Qt's sign for top level.
    if (!node || node == &Root)
        return {};
    return createIndex(node->Position, column, const_cast<Node*>(node));
}

QModelIndex RemoteTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    const Node* folder = parent.isValid() ? NodeOf(parent) : &Root;
    if (!folder || row < 0 || row >= int(folder->Children.size()) || column < 0 || column >= ColumnCount)
        return {};
    return IndexOf(folder->Children[size_t(row)].get(), column);
}

QModelIndex RemoteTreeModel::parent(const QModelIndex& child) const
{
    const Node* node = NodeOf(child);
    return node ? IndexOf(node->Parent) : QModelIndex();
}

int RemoteTreeModel::rowCount(const QModelIndex& parent) const
{
    // By Qt's convention child rows hang under column 0 only.
    if (parent.column() > 0)
        return 0;
    const Node* folder = parent.isValid() ? NodeOf(parent) : &Root;
    return folder ? int(folder->Children.size()) : 0;
}

bool RemoteTreeModel::hasChildren(const QModelIndex& parent) const
{
    const Node* folder = parent.isValid() ? NodeOf(parent) : &Root;
    return folder && !folder->Children.empty();
}

int RemoteTreeModel::columnCount(const QModelIndex&) const
{
    return ColumnCount;
}

QString RemoteTreeModel::CellText(const Node& node, int column) const
{
    const FtpFindRecord& entry = node.Entry;
    switch (column) {
    case NameColumn:
        return entry.Name;
    case SizeColumn:
        // A negative size counts as 0; cast directly to unsigned it would become a huge number.
        return entry.IsDirectory ? QString() : FormatSize(quint64(qMax<qint64>(entry.Size, 0)));
    case ModifiedColumn:
        return ModifiedText(entry);
    default:
        return {};
    }
}

QVariant RemoteTreeModel::data(const QModelIndex& index, int role) const
{
    const Node* node = NodeOf(index);
    if (!node)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return CellText(*node, index.column());
    case Qt::DecorationRole:
        if (index.column() != NameColumn)
            return {};
        return node->Entry.IsDirectory ? ShellIcons::IconForFolder() : ShellIcons::IconForName(node->Entry.Name);
    case Qt::TextAlignmentRole:
        return ColumnAlignment(Columns, index.column());
    default:
        return {};
    }
}

QVariant RemoteTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    return ColumnHeaderData(Columns, section, orientation, role);
}
