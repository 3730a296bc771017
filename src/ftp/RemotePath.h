#pragma once

#include <QByteArray>
#include <QString>

#include <type_traits>

// Remote paths always use "/"; joining must not double it after a root "/",
// and a name in the login's own folder (an empty directory) stays relative.
// For names as text and as the bytes sent to the server alike.
template <typename Text>
Text JoinRemote(const Text& directory, const Text& name)
{
    static_assert(std::is_same_v<Text, QString> || std::is_same_v<Text, QByteArray>);
    using Slash = std::conditional_t<std::is_same_v<Text, QString>, char16_t, char>;
    constexpr Slash slash = '/';
    if (directory.isEmpty())
        return name;
    if (directory.endsWith(slash))
        return Text(directory + name);
    return Text(directory + slash + name);
}
