#pragma once

#include <QString>
#include <QStringView>

// Text from outside (a server's names and replies) made safe to show on a
// terminal or in one line of a window: control characters (C0, DEL and C1,
// ESC and BEL among them) become visible escapes, "\r", "\n", "\t", "\x1b"
// or "\u009b", and a backslash is doubled so that no escape is ambiguous.
QString EscapeControls(QStringView text);

// Whether text holds any of those control characters.
bool HasControls(QStringView text);
