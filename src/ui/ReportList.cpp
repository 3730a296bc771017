/*
 * A tree widget that remembers an alignment per column, hands out rows as plain items and turns
 * mouse and key input into signals about a row. Columns are to be defined before rows are
 * inserted, since a row takes its alignments at insertion. Rows should be removed through
 * DeleteRow or DeleteAllRows, which announce each row and its descendants while they can still be
 * read. The base class handles mouse events first, so selection and folding are done when the
 * signals go out.
 */
#include "ui/ReportList.h"

#include <QHeaderView>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>

ReportList::ReportList(QWidget* parent)
    : QTreeWidget(parent)
{
    setRootIsDecorated(true);
    setExpandsOnDoubleClick(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setItemsExpandable(true);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(true);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void ReportList::DefineColumn(int column, const QString& header, int width, Qt::Alignment alignment)
{
    // Grown before Alignments, which is filled up to the new column count. Columns skipped so far
    // are left-aligned until they are defined.
    if (column >= columnCount())
        setColumnCount(column + 1);
    while (Alignments.size() < columnCount())
        Alignments.append(Qt::AlignLeft);
    Alignments[column] = alignment;
    QTreeWidgetItem* head = headerItem();
    head->setText(column, header);
    head->setTextAlignment(column, alignment | Qt::AlignVCenter);
    setColumnWidth(column, width);
}

void ReportList::SetDisplayOrder(const QList<int>& columns)
{
    QHeaderView* view = header();
    // Filling places from left to right leaves those already placed alone. The current place is
    // looked up each time because earlier moves shift columns: for 0, 1, 5, 2, 3, 4 column 5 moves
    // to place 2 and pushes 2, 3 and 4 right.
    for (int position = 0; position < columns.size(); ++position)
        view->moveSection(view->visualIndex(columns[position]), position);
}

Qt::Alignment ReportList::ColumnAlignment(int column) const
{
    return column >= 0 && column < Alignments.size() ? Alignments[column] : Qt::Alignment(Qt::AlignLeft);
}

ReportList::Row* ReportList::InsertRow(const QString& text, const QIcon& icon, Row* parent)
{
    auto* row = new QTreeWidgetItem;
    row->setText(0, text);
    row->setIcon(0, icon);
    for (int column = 0; column < columnCount(); ++column)
        row->setTextAlignment(column, ColumnAlignment(column) | Qt::AlignVCenter);
    if (parent)
        parent->addChild(row);
    else
        addTopLevelItem(row);
    return row;
}

int ReportList::IndexOfRow(Row* row) const
{
    // A row of another list is turned away, as its index would mean nothing here.
    if (!row || row->treeWidget() != this)
        return -1;
    if (Row* parent = row->parent())
        return parent->indexOfChild(row);
    return indexOfTopLevelItem(row);
}

void ReportList::SetCellText(Row* row, int column, const QString& text)
{
    if (row)
        row->setText(column, text);
}

QString ReportList::CellText(const Row* row, int column) const
{
    return row ? row->text(column) : QString();
}

bool ReportList::HasChildRows(const Row* row) const
{
    return row && row->childCount() > 0;
}

ReportList::Row* ReportList::ParentRow(const Row* row) const
{
    return row ? row->parent() : nullptr;
}

ReportList::Row* ReportList::TopRow() const
{
    return topLevelItemCount() > 0 ? topLevelItem(0) : nullptr;
}

QList<ReportList::Row*> ReportList::ChildRows(const Row* parent) const
{
    QList<Row*> rows;
    const int count = parent ? parent->childCount() : topLevelItemCount();
    for (int index = 0; index < count; ++index)
        rows.append(parent ? parent->child(index) : topLevelItem(index));
    return rows;
}

// Children come before their parent, and the rows are still in the tree, so a receiver can read
// their data. It must not delete rows itself, as the loop is walking them.
void ReportList::AnnounceDeletion(Row* row)
{
    for (int index = 0; index < row->childCount(); ++index)
        AnnounceDeletion(row->child(index));
    emit RowAboutToBeDeleted(row);
}

void ReportList::DeleteRow(Row* row)
{
    if (!row || row->treeWidget() != this)
        return;
    AnnounceDeletion(row);
    // Deleting the item takes it out of the tree and frees its child rows with it.
    delete row;
}

void ReportList::DeleteAllRows()
{
    for (Row* row : ChildRows(nullptr))
        AnnounceDeletion(row);
    clear();
}

void ReportList::ExpandRow(Row* row)
{
    if (row)
        row->setExpanded(true);
}

int ReportList::RowCount() const
{
    int count = 0;
    // Counts child rows too, folded ones included. The iterator wants a non-const widget, though
    // nothing is changed here.
    for (QTreeWidgetItemIterator it(const_cast<ReportList*>(this)); *it; ++it)
        ++count;
    return count;
}

void ReportList::SelectRow(Row* row)
{
    if (row)
        setCurrentItem(row);
}

void ReportList::mousePressEvent(QMouseEvent* event)
{
    QTreeWidget::mousePressEvent(event);
    // The pressed row is already current when this is sent; over empty space the row is null.
    if (event->button() == Qt::RightButton)
        emit RightPressed(itemAt(event->position().toPoint()), event->globalPosition().toPoint());
}

void ReportList::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTreeWidget::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        emit DoubleClicked(itemAt(event->position().toPoint()), event->globalPosition().toPoint());
}

void ReportList::keyPressEvent(QKeyEvent* event)
{
    QTreeWidgetItem* row = currentItem();
    // A list that has the focus but no current row yet acts on its first row.
    if (!row && topLevelItemCount() > 0) {
        row = topLevelItem(0);
        setCurrentItem(row);
    }
    const int key = event->key();
    const bool menuKey = key == Qt::Key_Menu || (key == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
    if (menuKey) {
        if (row) {
            // Scrolled into view first, so that the menu position below lies within the visible
            // list.
            scrollToItem(row);
            emit RightPressed(row, viewport()->mapToGlobal(visualItemRect(row).bottomLeft()));
        }
        // Accepted even when the list is empty, so the key does not travel on to the parent
        // widget.
        event->accept();
        return;
    }
    // The keypad's Enter carries KeypadModifier; other modifiers leave the key to the base class.
    const bool rowKey = event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
    if (rowKey && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Delete || key == Qt::Key_F2
            || key == Qt::Key_F5)) {
        // Taken here, so Enter never reaches a default button of the window.
        if (row)
            emit KeyPressedOnRow(row, key == Qt::Key_Enter ? int(Qt::Key_Return) : key);
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void ReportList::contextMenuEvent(QContextMenuEvent* event)
{
    // The mouse's menu comes with the button press; the keyboard's with the key.
    event->accept();
}
