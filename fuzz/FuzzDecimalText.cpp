#include "FuzzTargets.h"

#include "platform/DecimalText.h"

#include <QString>

#include <limits>
#include <vector>

namespace {

// The reading rule spelled out once more, on magnitudes, to compare with.
template <typename Unit>
qint64 Expected(const Unit* units, std::size_t count)
{
    std::size_t at = 0;
    while (at < count && (units[at] == ' ' || units[at] == '\t' || units[at] == '\r' || units[at] == '\n'))
        ++at;
    bool negative = false;
    if (at < count && (units[at] == '+' || units[at] == '-'))
        negative = units[at++] == '-';
    // 2^63, the largest magnitude either sign needs; larger ones stay there.
    const quint64 limit = quint64(std::numeric_limits<qint64>::max()) + 1;
    quint64 value = 0;
    for (; at < count && units[at] >= '0' && units[at] <= '9'; ++at) {
        const unsigned digit = unsigned(units[at] - '0');
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    if (negative)
        return value == limit ? std::numeric_limits<qint64>::min() : -qint64(value);
    return value >= limit ? std::numeric_limits<qint64>::max() : qint64(value);
}

} // namespace

int FuzzDecimalText(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const qint64 expected = Expected(data, size);
    FuzzCheck(ReadDecimal(bytes) == expected, "bytes read as the rule says");
    FuzzCheck(ReadDecimal(QStringView(QString::fromLatin1(bytes))) == expected, "Latin-1 text reads as its bytes");

    // The same input as UTF-16 units: no other script's digits, no other blanks.
    QString wide(qsizetype(size / 2), Qt::Uninitialized);
    std::vector<char16_t> units(size / 2);
    for (std::size_t i = 0; i < size / 2; ++i) {
        units[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
        wide[qsizetype(i)] = QChar(units[i]);
    }
    FuzzCheck(ReadDecimal(QStringView(wide)) == Expected(units.data(), units.size()), "UTF-16 text read as the rule says");
    return 0;
}
