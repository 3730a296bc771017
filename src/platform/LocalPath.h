#pragma once

#include <QChar>
#include <QString>

// Local paths use this one separator wherever a local path is joined, cut or
// given its trailing separator.
inline constexpr QChar LocalSeparator = u'/';

// A directory of a job keeps its trailing separator; joining must not double it.
inline QString JoinLocal(const QString& directory, const QString& name)
{
    if (directory.endsWith(LocalSeparator))
        return directory + name;
    return directory + LocalSeparator + name;
}
