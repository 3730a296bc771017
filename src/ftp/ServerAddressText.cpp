/*
 * Splits a typed server into host and port; text without a leading bracket is taken whole as the
 * host, colons included.
 */
#include "ftp/ServerAddressText.h"

bool ServerAddressText::Parse(const QString& text, bool portAllowed, ServerAddressText* address)
{
    if (!text.startsWith(u'[')) {
        address->Host = text;
        address->Port.reset();
        return true;
    }
    const qsizetype close = text.indexOf(u']');
    // Covers both a missing bracket (-1) and the empty "[]" (1).
    if (close < 2)
        return false;
    const QString rest = text.mid(close + 1);
    std::optional<quint16> port;
    if (!rest.isEmpty()) {
        bool ok = false;
        const uint number = rest.startsWith(u':') ? rest.mid(1).toUInt(&ok) : 0;
        if (!portAllowed || !ok || number == 0 || number > 65535)
            return false;
        port = quint16(number);
    }
    // Written only after every check has passed.
    address->Host = text.mid(1, close - 1);
    address->Port = port;
    return true;
}
