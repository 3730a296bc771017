#pragma once

#include "jobs/FilterPattern.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// A job's filters: an entry is left out when an Exclude pattern matches it
// and no Include pattern does (Include re-admits, as "!" does in .gitignore).
// A folder left out is never entered, so nothing below it comes back.
class PathFilter {
public:
    // Both lists parsed; nothing, with the first malformed pattern named in
    // *error, when one is.
    static std::optional<PathFilter> Make(const QStringList& exclude, const QStringList& include, QString* error);
    // The message that refuses the lists, or empty when every pattern is sound.
    static QString Check(const QStringList& exclude, const QStringList& include);

    // The Exclude pattern that leaves the entry out, or null when it stays.
    // Depends only on the entry's path from the job's root and its kind.
    const FilterPattern* ExcludedBy(const QString& relativePath, bool isFolder) const;
    bool IsEmpty() const { return Exclude.isEmpty(); }

    // A list kept in one value: patterns between ";", a ";" within one
    // quoted as "\;" (which a pattern reads as ";"); blanks around each are dropped.
    static QStringList SplitList(const QString& value);
    static QString JoinList(const QStringList& patterns);

private:
    QList<FilterPattern> Exclude;
    QList<FilterPattern> Include;
};
