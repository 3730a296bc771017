/*
 * Works on single UTF-16 units, with IsControl as the shared test, so text for which HasControls
 * is false can change in EscapeControls only by doubled backslashes. Surrogates lie above the
 * tested ranges and pass through in order.
 */
#include "platform/PrintableText.h"

#include <algorithm>

namespace {

bool IsControl(char16_t unit)
{
    return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F);
}

QString Hex(char16_t unit, int digits)
{
    return QStringLiteral("%1").arg(uint(unit), digits, 16, QLatin1Char('0'));
}

} // namespace

QString EscapeControls(QStringView text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit == u'\\') {
            escaped += QLatin1String("\\\\");
        } else if (!IsControl(unit)) {
            escaped += c;
        } else if (unit == u'\r') {
            escaped += QLatin1String("\\r");
        } else if (unit == u'\n') {
            escaped += QLatin1String("\\n");
        } else if (unit == u'\t') {
            escaped += QLatin1String("\\t");
        } else if (unit < 0x80) {
            // The fixed width keeps following text apart from the escape: ESC and then "5" gives
            // \x1b5, which reads as two digits and a plain 5.
            escaped += QLatin1String("\\x") + Hex(unit, 2);
        } else {
            escaped += QLatin1String("\\u") + Hex(unit, 4);
        }
    }
    return escaped;
}

bool HasControls(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return IsControl(c.unicode()); });
}
