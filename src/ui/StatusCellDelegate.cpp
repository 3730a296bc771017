#include "ui/StatusCellDelegate.h"

#include "ui/JobList.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionProgressBar>

void StatusCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QVariant progress = index.data(JobList::ProgressRole);
    const QVariant rate = index.data(JobList::RateRole);
    // The run's rate follows the status text, between files as well.
    const QString rateText = rate.isValid() ? QStringLiteral("  ") + JobList::RateText(rate.toLongLong()) : QString();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    if (!progress.isValid()) {
        if (rateText.isEmpty()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem item(option);
        initStyleOption(&item, index);
        item.text += rateText;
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
    bar.progress = part < 0 ? 0 : int(part * 1000);
    bar.textVisible = true;
    bar.textAlignment = Qt::AlignCenter;
    const QString status = index.data(Qt::DisplayRole).toString();
    bar.text = (part < 0 ? status : QStringLiteral("%1 %2%").arg(status).arg(int(part * 100))) + rateText;
    bar.text = option.fontMetrics.elidedText(bar.text, Qt::ElideMiddle, bar.rect.width() - 4);
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
}
