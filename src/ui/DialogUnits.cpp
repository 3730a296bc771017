/*
 * Measures the font once, on construction, and scales units by the stored metrics, rounding to
 * whole pixels.
 */
#include "ui/DialogUnits.h"

#include <QFontMetricsF>

#include <cmath>

DialogUnits::DialogUnits(const QFont& font)
{
    const QFontMetricsF metrics(font);
    const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    AverageCharWidth = metrics.horizontalAdvance(alphabet) / alphabet.size();
    LineHeight = int(std::ceil(metrics.height()));
}

int DialogUnits::X(int units) const
{
    // With an average width of 7 pixels, 251 units give 439.25, rounded to 439.
    return int(std::lround(units * AverageCharWidth / 4));
}

int DialogUnits::Y(int units) const
{
    return int(std::lround(units * double(LineHeight) / 8));
}

QSize DialogUnits::Size(int widthUnits, int heightUnits) const
{
    return {X(widthUnits), Y(heightUnits)};
}
