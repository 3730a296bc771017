#pragma once

#include <QFont>
#include <QSize>

// Sizes given in dialog units turn into pixels by the font's own metrics:
// a horizontal unit is a quarter of the average character width, a vertical
// one an eighth of the line height, so a dialog fits its texts at any DPI.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);

    int X(int units) const;
    int Y(int units) const;
    QSize Size(int widthUnits, int heightUnits) const;

private:
    double AverageCharWidth = 0;
    int LineHeight = 0;
};
