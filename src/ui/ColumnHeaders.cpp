/*
 * Both functions work on a caller-owned span of column descriptions and keep no state; the header
 * takes its alignment from the same lookup as the cells, so the two line up.
 */
#include "ui/ColumnHeaders.h"

int ColumnAlignment(std::span<const ColumnHeader> columns, int column)
{
    const Qt::Alignment alignment = column >= 0 && size_t(column) < columns.size() ? columns[size_t(column)].Alignment
                                                                                    : Qt::Alignment(Qt::AlignLeft);
    return int(alignment | Qt::AlignVCenter);
}

QVariant ColumnHeaderData(std::span<const ColumnHeader> columns, int section, Qt::Orientation orientation, int role)
{
    // Rejects negative sections before the unsigned cast; an invalid QVariant means no data.
    if (orientation != Qt::Horizontal || section < 0 || size_t(section) >= columns.size())
        return {};
    if (role == Qt::TextAlignmentRole)
        return ColumnAlignment(columns, section);
    if (role == Qt::DisplayRole)
        return QString::fromUtf16(columns[size_t(section)].Text);
    return {};
}
