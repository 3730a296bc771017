#pragma once

#include <QString>

// The text between the first "<tag>" and the first "</tag>" of an answer. Empty
// when either is missing, when the closing tag comes first, or when the
// opening tag stands at the very start. Tags match exactly, letter case
// included; attributes, nesting and entities are not interpreted.
QString ReadTag(const QString& text, const QString& tag);
