/*
 * Both ReadDecimal overloads run one template, in which Unit turns a UTF-16 unit or a byte into
 * char16_t, so blanks, sign and limits are handled alike.
 */
#include "platform/DecimalText.h"

#include <limits>

namespace {

char16_t Unit(QChar c)
{
    return c.unicode();
}

char16_t Unit(char c)
{
    return char16_t(static_cast<unsigned char>(c));
}

template <typename Text>
qint64 ReadDecimalOf(Text text)
{
    const auto unitAt = [&text](qsizetype index) { return Unit(text[index]); };
    qsizetype at = 0;
    while (at < text.size() && (unitAt(at) == u' ' || unitAt(at) == u'\t' || unitAt(at) == u'\r' || unitAt(at) == u'\n'))
        ++at;
    bool negative = false;
    if (at < text.size() && (unitAt(at) == u'+' || unitAt(at) == u'-')) {
        negative = unitAt(at) == u'-';
        ++at;
    }
    // Accumulate as a negative number so that the 64-bit minimum still fits.
    constexpr qint64 Min = std::numeric_limits<qint64>::min();
    qint64 value = 0;
    bool saturated = false;
    for (; at < text.size() && unitAt(at) >= u'0' && unitAt(at) <= u'9'; ++at) {
        const int digit = int(unitAt(at) - u'0');
        // Division truncates toward zero, so this tells beforehand whether value * 10 - digit
        // would pass Min. At -922337203685477580 a digit 8 gives exactly Min, while 9 saturates;
        // from then on the flag decides the result, not value.
        if (value < (Min + digit) / 10) {
            saturated = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (negative)
        return saturated ? Min : value;
    // Min has no positive counterpart, so negating it would overflow.
    if (saturated || value == Min)
        return std::numeric_limits<qint64>::max();
    return -value;
}

} // namespace

qint64 ReadDecimal(QStringView text)
{
    return ReadDecimalOf(text);
}

qint64 ReadDecimal(QByteArrayView text)
{
    return ReadDecimalOf(text);
}
