#pragma once

#include <QIcon>
#include <QList>
#include <QPoint>
#include <QTreeWidget>

// A list of rows with columns, where rows may have child rows that a double
// click folds or unfolds. Both lists of the main window are ReportLists.
class ReportList : public QTreeWidget {
    Q_OBJECT

public:
    using Row = QTreeWidgetItem;

    explicit ReportList(QWidget* parent = nullptr);

    // Defines column `column` with its header, width in pixels and alignment.
    void DefineColumn(int column, const QString& header, int width, Qt::Alignment alignment);
    // Shows the columns in this order: the column shown first, then second, ...
    void SetDisplayOrder(const QList<int>& columns);
    Qt::Alignment ColumnAlignment(int column) const;

    // Appends a row after the rows of its parent (null: at top level).
    Row* InsertRow(const QString& text, const QIcon& icon, Row* parent = nullptr);
    // The row's position among its siblings, -1 when it is not in this list.
    int IndexOfRow(Row* row) const;
    void SetCellText(Row* row, int column, const QString& text);
    QString CellText(const Row* row, int column) const;
    bool HasChildRows(const Row* row) const;
    Row* ParentRow(const Row* row) const;
    // The first row of the list, null when it is empty.
    Row* TopRow() const;
    QList<Row*> ChildRows(const Row* parent) const;
    void DeleteRow(Row* row);
    void DeleteAllRows();
    void ExpandRow(Row* row);
    int RowCount() const;
    void SelectRow(Row* row);

signals:
    // The right mouse button went down, or the menu key (or Shift+F10) on
    // the current row, whose lower left corner is then the position; row is
    // null over no row.
    void RightPressed(QTreeWidgetItem* row, const QPoint& globalPosition);
    // Enter, Delete, F2 or F5 on the current row.
    void KeyPressedOnRow(QTreeWidgetItem* row, int key);
    void DoubleClicked(QTreeWidgetItem* row, const QPoint& globalPosition);
    // Sent before a row (or one of its parents) leaves the list.
    void RowAboutToBeDeleted(QTreeWidgetItem* row);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void AnnounceDeletion(Row* row);

    QList<Qt::Alignment> Alignments;
};
