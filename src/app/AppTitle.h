#pragma once

#include <QString>

inline constexpr const char* AppTitle = "Tarnwell v1.1";

// Every version shares this name, so that any two windowed starts find each other.
inline QString InstanceName()
{
    const QString title = QString::fromLatin1(AppTitle);
    return title.left(title.indexOf(u'v') + 1);
}
