#pragma once

#include <QString>
#include <QVariant>

#include <span>

// A list's column as its model names it: the header text and where the cells sit.
struct ColumnHeader {
    const char16_t* Text;
    Qt::Alignment Alignment;
};

// The header data of a model whose columns these are.
QVariant ColumnHeaderData(std::span<const ColumnHeader> columns, int section, Qt::Orientation orientation, int role);
// The alignment of a column's cells, left for a column not among them.
int ColumnAlignment(std::span<const ColumnHeader> columns, int column);
