#pragma once

#include <QModelIndex>
#include <QPoint>
#include <QTreeView>

// A list of rows with columns over a model, where rows may have child rows
// that a double click folds or unfolds. Both lists of the main window are
// ReportLists; a row is named by its index in column 0.
class ReportList : public QTreeView {
    Q_OBJECT

public:
    explicit ReportList(QWidget* parent = nullptr);

    // The model gives the headers and alignments; the list gives the widths.
    void SetColumnWidths(const QList<int>& widths);
    // Shows the columns in this order: the column shown first, then second, ...
    void SetDisplayOrder(const QList<int>& columns);
    Qt::Alignment ColumnAlignment(int column) const;
    QString HeaderText(int column) const;

    // The row's index in column 0 (what the signals name), invalid for none.
    static QModelIndex RowOf(const QModelIndex& index);
    void SelectRow(const QModelIndex& row);

signals:
    // The right mouse button went down, or the menu key (or Shift+F10) on
    // the current row, whose lower left corner is then the position; row is
    // invalid over no row.
    void RightPressed(const QModelIndex& row, const QPoint& globalPosition);
    // Enter, Delete, F2 or F5 on the current row.
    void KeyPressedOnRow(const QModelIndex& row, int key);
    void DoubleClicked(const QModelIndex& row, const QPoint& globalPosition);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
};
