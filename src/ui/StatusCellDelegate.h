#pragma once

#include <QStyledItemDelegate>

// Draws the status cell of a job whose file is under way as a progress bar
// behind the status text, which stays as the run stored it.
class StatusCellDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
