/*
 * Sets up a read-only, single-selection tree view and turns mouse and key input into signals that
 * name a row by its column 0 index. The mouse handlers let QTreeView act first, so selecting and
 * folding come before the signal. The key handler works the other way round: it takes its own keys
 * and passes the rest on.
 */
#include "ui/ReportList.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

ReportList::ReportList(QWidget* parent)
    : QTreeView(parent)
{
    setRootIsDecorated(true);
    setExpandsOnDoubleClick(true);
    // Lets the view skip measuring each row, which holds only while all rows are equally high.
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setItemsExpandable(true);
    // Rows are shown, never edited in place.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(true);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void ReportList::SetColumnWidths(const QList<int>& widths)
{
    for (int column = 0; column < widths.size(); ++column)
        setColumnWidth(column, widths[column]);
}

void ReportList::SetDisplayOrder(const QList<int>& columns)
{
    QHeaderView* view = header();
    // moveSection works on visual positions, and each move shifts others, so the position is
    // looked up anew every time. For {2, 0, 1}, the first step moves column 2 to the front and the
    // later steps find 0 and 1 in place.
    for (int position = 0; position < columns.size(); ++position)
        view->moveSection(view->visualIndex(columns[position]), position);
}

Qt::Alignment ReportList::ColumnAlignment(int column) const
{
    const QVariant alignment = model() ? model()->headerData(column, Qt::Horizontal, Qt::TextAlignmentRole) : QVariant();
    // Only the horizontal part is returned; without a model or an alignment the answer is left.
    return alignment.isValid() ? Qt::Alignment(alignment.toInt()) & Qt::AlignHorizontal_Mask : Qt::Alignment(Qt::AlignLeft);
}

QString ReportList::HeaderText(int column) const
{
    return model() ? model()->headerData(column, Qt::Horizontal).toString() : QString();
}

QModelIndex ReportList::RowOf(const QModelIndex& index)
{
    return index.isValid() ? index.siblingAtColumn(0) : QModelIndex();
}

void ReportList::SelectRow(const QModelIndex& row)
{
    if (row.isValid())
        setCurrentIndex(row);
}

void ReportList::mousePressEvent(QMouseEvent* event)
{
    QTreeView::mousePressEvent(event);
    if (event->button() == Qt::RightButton)
        emit RightPressed(RowOf(indexAt(event->position().toPoint())), event->globalPosition().toPoint());
}

void ReportList::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTreeView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        emit DoubleClicked(RowOf(indexAt(event->position().toPoint())), event->globalPosition().toPoint());
}

void ReportList::keyPressEvent(QKeyEvent* event)
{
    QModelIndex row = RowOf(currentIndex());
    // A list that has the focus but no current row yet acts on its first row.
    if (!row.isValid() && model() && model()->rowCount() > 0) {
        row = model()->index(0, 0);
        setCurrentIndex(row);
    }
    const int key = event->key();
    const bool menuKey = key == Qt::Key_Menu || (key == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
    if (menuKey) {
        if (row.isValid()) {
            // Scrolled into view first, so that the menu position computed next lies on a visible
            // row.
            scrollTo(row);
            emit RightPressed(row, viewport()->mapToGlobal(visualRect(row).bottomLeft()));
        }
        event->accept();
        return;
    }
    // The number pad's Enter carries KeypadModifier, so that is let through; Ctrl+Enter or
    // Shift+Delete goes on to QTreeView.
    const bool rowKey = event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
    if (rowKey && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Delete || key == Qt::Key_F2
            || key == Qt::Key_F5)) {
        // Taken here, so Enter never reaches a default button of the window.
        if (row.isValid())
            emit KeyPressedOnRow(row, key == Qt::Key_Enter ? int(Qt::Key_Return) : key);
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

// Accepted without acting, so the event does not travel on to the parent widget.
void ReportList::contextMenuEvent(QContextMenuEvent* event)
{
    // The mouse's menu comes with the button press; the keyboard's with the key.
    event->accept();
}
