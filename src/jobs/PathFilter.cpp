/*
 * Parses a job's two pattern lists into a filter, asks that filter which entries to leave out, and
 * turns a list into one text value and back. Make yields a filter only when every pattern parses,
 * so the matching code never meets a malformed one. Splitting and joining share one rule for
 * quoting, and both leave the backslashes in place for the pattern parser.
 */
#include "jobs/PathFilter.h"

namespace {

QString Refusal(const QString& pattern, const QString& reason)
{
    return QStringLiteral("过滤规则“%1”无效:%2").arg(pattern, reason);
}

// A backslash quotes the character after it; this tells whether the one at `at` is quoted.
bool IsQuoted(const QString& text, qsizetype at)
{
    // Pairs of backslashes quote each other, so only an odd run quotes: after two of them a ";"
    // still separates.
    qsizetype backslashes = 0;
    for (qsizetype i = at - 1; i >= 0 && text[i] == u'\\'; --i)
        ++backslashes;
    return backslashes % 2 == 1;
}

} // namespace

std::optional<PathFilter> PathFilter::Make(const QStringList& exclude, const QStringList& include, QString* error)
{
    PathFilter filter;
    for (const QString& text : exclude) {
        // "!" re-admits only from the Include list; "\!" is a name starting with "!".
        if (text.startsWith(u'!')) {
            *error = Refusal(text, QStringLiteral("排除规则不能以“!”开头,要重新纳入请写在包含规则中"));
            return std::nullopt;
        }
        QString reason;
        const std::optional<FilterPattern> pattern = FilterPattern::Parse(text, &reason);
        if (!pattern) {
            *error = Refusal(text, reason);
            return std::nullopt;
        }
        filter.Exclude.append(*pattern);
    }
    for (const QString& text : include) {
        QString reason;
        // One leading "!" is dropped, so "!keep" and "keep" mean the same here.
        const std::optional<FilterPattern> pattern
            = FilterPattern::Parse(text.startsWith(u'!') ? text.mid(1) : text, &reason);
        if (!pattern) {
            *error = Refusal(text, reason);
            return std::nullopt;
        }
        filter.Include.append(*pattern);
    }
    return filter;
}

QString PathFilter::Check(const QStringList& exclude, const QStringList& include)
{
    QString error;
    return Make(exclude, include, &error) ? QString() : error;
}

// The result points into this filter's own list and is valid only while the filter lives.
const FilterPattern* PathFilter::ExcludedBy(const QString& relativePath, bool isFolder) const
{
    for (const FilterPattern& pattern : Exclude) {
        if (!pattern.Matches(relativePath, isFolder))
            continue;
        // One match here re-admits the entry whatever further Exclude patterns say, so the search
        // ends.
        for (const FilterPattern& readmit : Include) {
            if (readmit.Matches(relativePath, isFolder))
                return nullptr;
        }
        return &pattern;
    }
    return nullptr;
}

QStringList PathFilter::SplitList(const QString& value)
{
    QStringList patterns;
    QString current;
    const auto finish = [&] {
        qsizetype begin = 0;
        while (begin < current.size() && current[begin].isSpace())
            ++begin;
        qsizetype end = current.size();
        // A quoted blank ("\ ") at the end is part of the name.
        while (end > begin && current[end - 1].isSpace() && !IsQuoted(current, end - 1))
            --end;
        // Blank pieces are dropped, so "a;; b;" gives "a" and "b".
        if (end > begin)
            patterns.append(current.mid(begin, end - begin));
        current.clear();
    };
    for (qsizetype at = 0; at < value.size(); ++at) {
        const QChar c = value[at];
        if (c == u';' && !IsQuoted(value, at)) {
            finish();
            continue;
        }
        current += c;
    }
    // The last pattern has no ";" after it to finish it.
    finish();
    return patterns;
}

QString PathFilter::JoinList(const QStringList& patterns)
{
    QStringList quoted;
    for (const QString& pattern : patterns) {
        QString text;
        for (qsizetype at = 0; at < pattern.size(); ++at) {
            // A ";" already quoted is left alone; a second backslash would cancel the first and
            // split the pattern there.
            if (pattern[at] == u';' && !IsQuoted(pattern, at))
                text += u'\\';
            text += pattern[at];
        }
        quoted.append(text);
    }
    return quoted.join(QStringLiteral("; "));
}
