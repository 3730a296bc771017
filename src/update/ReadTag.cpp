/*
 * Cuts one value out of an answer by plain text search.
 */
#include "update/ReadTag.h"

QString ReadTag(const QString& text, const QString& tag)
{
    const QString opening = u'<' + tag + u'>';
    const qsizetype open = text.indexOf(opening);
    const qsizetype close = text.indexOf(QStringLiteral("</") + tag + u'>');
    if (open <= 0 || close <= open)
        return {};
    // In "<?><version>1.3</version>" open is 3, start 12 and close 15, which gives "1.3".
    const qsizetype start = open + opening.size();
    return close < start ? QString() : text.mid(start, close - start);
}
