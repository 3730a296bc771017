/*
 * Paints a job's status cell in one of three ways, depending on which roles hold a value. With
 * neither progress nor rate the standard delegate draws it; a rate alone is appended to a normal
 * item; progress draws a bar with the text over it. Where figures are added, the status text is
 * shortened in the middle to make room.
 */
#include "ui/StatusCellDelegate.h"

#include "ui/JobListModel.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionProgressBar>

#include <algorithm>

void StatusCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QVariant progress = index.data(JobListModel::ProgressRole);
    const QVariant rate = index.data(JobListModel::RateRole);
    // The run's rate follows the status text, between files as well.
    const QString rateText = rate.isValid() ? QStringLiteral("  ") + JobListModel::RateText(rate.toLongLong()) : QString();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    if (!progress.isValid()) {
        if (rateText.isEmpty()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem item(option);
        initStyleOption(&item, index);
        // The name gives way, so that the rate stays readable in a narrow cell.
        const int room = item.rect.width() - 8 - option.fontMetrics.horizontalAdvance(rateText);
        // A cell 200 pixels wide with a rate of 60 leaves 132 for the text; a cell too narrow
        // gives 0, not a negative width.
        item.text = option.fontMetrics.elidedText(item.text, Qt::ElideMiddle, std::max(room, 0)) + rateText;
        style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);
        return;
    }
    const double part = progress.toDouble();
    QStyleOptionProgressBar bar;
    bar.rect = option.rect.adjusted(1, 1, -1, -1);
    bar.state = option.state | QStyle::State_Horizontal;
    bar.direction = option.direction;
    bar.fontMetrics = option.fontMetrics;
    bar.palette = option.palette;
    bar.minimum = 0;
    bar.maximum = part < 0 ? 0 : 1000; // 0 and 0 draw a busy bar for an unknown size
    // The casts cut off and do not round: a part of 0.2567 fills 256 of 1000 steps and reads 25%.
    bar.progress = part < 0 ? 0 : int(part * 1000);
    bar.textVisible = true;
    bar.textAlignment = Qt::AlignCenter;
    const QString status = index.data(Qt::DisplayRole).toString();
    // A negative part means an unknown size, so no percentage is shown.
    const QString figures = (part < 0 ? QString() : QStringLiteral(" %1%").arg(int(part * 100))) + rateText;
    const int room = bar.rect.width() - 4 - option.fontMetrics.horizontalAdvance(figures);
    bar.text = option.fontMetrics.elidedText(status, Qt::ElideMiddle, std::max(room, 0)) + figures;
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
}
