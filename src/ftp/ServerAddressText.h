#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// A server as typed: a name, an address, or an IPv6 address in brackets, as
// addresses are written beside a port ("[::1]", "[fe80::1]:2121"). The
// brackets are spelling only; the plain address is what is kept and resolved.
struct ServerAddressText {
    QString Host;
    std::optional<quint16> Port;

    // False, with nothing set, for an unclosed bracket, a bad port, or a port
    // where none may be given.
    static bool Parse(const QString& text, bool portAllowed, ServerAddressText* address);
};
