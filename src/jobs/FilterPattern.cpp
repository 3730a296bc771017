/*
 * Compiles one filter pattern into a token list and tests paths against it. Parse takes the outer
 * "/" marks off as flags and turns the rest into tokens, handing each "[" to ParseClass; a
 * malformed pattern gives no object. Matches consults those flags, then MatchFrom walks tokens and
 * text together by recursion. The memo it fills belongs to one call, so matching leaves the
 * pattern unchanged.
 */
#include "jobs/FilterPattern.h"

#include <vector>

namespace {

// The trailing "/" of a folders-only pattern, when it is not quoted.
bool EndsWithSeparator(const QString& text)
{
    if (!text.endsWith(u'/'))
        return false;
    // An odd run of backslashes quotes the "/": "a\/" has one and is quoted, "a\\/" has two, which
    // quote each other, and ends with a separator.
    qsizetype backslashes = 0;
    for (qsizetype at = text.size() - 2; at >= 0 && text[at] == u'\\'; --at)
        ++backslashes;
    return backslashes % 2 == 0;
}

} // namespace

std::optional<FilterPattern> FilterPattern::Parse(const QString& text, QString* error)
{
    FilterPattern pattern;
    pattern.Source = text;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control) {
            *error = QStringLiteral("含有控制字符");
            return std::nullopt;
        }
    }
    QString body = text;
    if (EndsWithSeparator(body)) {
        pattern.FoldersOnly = true;
        body.chop(1);
    }
    if (body.startsWith(u'/')) {
        pattern.Anchored = true;
        body.remove(0, 1);
    }
    if (body.isEmpty()) {
        *error = QStringLiteral("没有名称");
        return std::nullopt;
    }
    for (qsizetype at = 0; at < body.size(); ++at) {
        const QChar c = body[at];
        Token token;
        if (c == u'\\') {
            if (at + 1 == body.size()) {
                *error = QStringLiteral("以反斜杠结尾");
                return std::nullopt;
            }
            token.Char = body[++at];
        } else if (c == u'?') {
            token.What = Token::Kind::AnyChar;
        } else if (c == u'[') {
            // ParseClass leaves at on the closing "]", and the loop's own ++at steps past it.
            if (!ParseClass(body, &at, &token, error))
                return std::nullopt;
        } else if (c == u'*') {
            qsizetype end = at;
            while (end < body.size() && body[end] == u'*')
                ++end;
            // "**" counts only as a whole name; elsewhere it is a "*".
            const bool wholeName = end - at >= 2 && (at == 0 || body[at - 1] == u'/')
                && (end == body.size() || body[end] == u'/');
            if (!wholeName) {
                token.What = Token::Kind::AnyRun;
            } else if (end == body.size()) {
                token.What = Token::Kind::AnyRest;
            } else {
                token.What = Token::Kind::AnyFolders;
                ++end; // the "/" belongs to it
            }
            at = end - 1;
        } else {
            // The trailing "/" is already cut off, so "build/" gets here without one and still
            // matches at any depth.
            if (c == u'/')
                pattern.Anchored = true;
            token.Char = c;
        }
        pattern.Tokens.append(token);
    }
    // A leading "**/" matches at any depth, as a name would.
    if (pattern.Tokens.first().What == Token::Kind::AnyFolders)
        pattern.Anchored = true;
    return pattern;
}

bool FilterPattern::ParseClass(const QString& body, qsizetype* at, Token* token, QString* error)
{
    token->What = Token::Kind::Class;
    qsizetype i = *at + 1;
    if (i < body.size() && (body[i] == u'!' || body[i] == u'^')) {
        token->Negated = true;
        ++i;
    }
    // Marks the place after any "!", so that "[!]a]" excludes "]" and "a", while "[]" counts as
    // unclosed.
    const qsizetype first = i;
    for (; i < body.size(); ++i) {
        QChar c = body[i];
        // A "]" first in the class is one of its characters.
        if (c == u']' && i > first) {
            *at = i;
            return true;
        }
        if (c == u'/') {
            *error = QStringLiteral("方括号中不能有“/”");
            return false;
        }
        if (c == u'\\') {
            if (++i == body.size())
                break;
            c = body[i];
        }
        QChar last = c;
        // A "-" makes a range only between two characters: "[a-z]" gives the pair a to z, "[a-]"
        // gives "a" and "-" as single-character pairs.
        if (i + 2 < body.size() && body[i + 1] == u'-' && body[i + 2] != u']') {
            i += 2;
            if (body[i] == u'\\' && ++i == body.size())
                break;
            last = body[i];
            if (last < c) {
                *error = QStringLiteral("范围“%1-%2”颠倒").arg(c).arg(last);
                return false;
            }
        }
        token->Ranges.append({c, last});
    }
    *error = QStringLiteral("方括号没有闭合");
    return false;
}

bool FilterPattern::InClass(const Token& token, QChar c)
{
    bool inside = false;
    for (const auto& [first, last] : token.Ranges) {
        if (c >= first && c <= last) {
            inside = true;
            break;
        }
    }
    return inside != token.Negated;
}

bool FilterPattern::Matches(const QString& relativePath, bool isFolder) const
{
    if (FoldersOnly && !isFolder)
        return false;
    const QString text = Anchored ? relativePath : relativePath.mid(relativePath.lastIndexOf(u'/') + 1);
    // One cell per token and position, where the position may equal the text's length, hence the +
    // 1. -1 is untried, 0 failed, 1 matched.
    std::vector<signed char> memo(std::size_t(Tokens.size() + 1) * std::size_t(text.size() + 1), -1);
    return MatchFrom(0, 0, text, &memo);
}

// Each token and position is tried once, so that many stars cannot make the match slow.
bool FilterPattern::MatchFrom(qsizetype token, qsizetype at, const QString& text, std::vector<signed char>* memo) const
{
    if (token == Tokens.size())
        return at == text.size();
    signed char& known = (*memo)[std::size_t(token) * std::size_t(text.size() + 1) + std::size_t(at)];
    if (known >= 0)
        return known == 1;
    const Token& current = Tokens[token];
    const bool more = at < text.size();
    bool matched = false;
    switch (current.What) {
    case Token::Kind::Literal:
        matched = more && text[at] == current.Char && MatchFrom(token + 1, at + 1, text, memo);
        break;
    case Token::Kind::AnyChar:
        matched = more && text[at] != u'/' && MatchFrom(token + 1, at + 1, text, memo);
        break;
    case Token::Kind::Class:
        // The "/" test stands apart from the class, since "[!a]" or "[+-9]" would otherwise take
        // in a "/".
        matched = more && text[at] != u'/' && InClass(current, text[at]) && MatchFrom(token + 1, at + 1, text, memo);
        break;
    case Token::Kind::AnyRun:
        for (qsizetype end = at;; ++end) {
            if (MatchFrom(token + 1, end, text, memo)) {
                matched = true;
                break;
            }
            // Tested after the attempt, so the run may stop just before a "/" but never cross it.
            if (end == text.size() || text[end] == u'/')
                break;
        }
        break;
    case Token::Kind::AnyFolders:
        matched = MatchFrom(token + 1, at, text, memo);
        for (qsizetype end = at + 1; !matched && end <= text.size(); ++end) {
            if (text[end - 1] == u'/')
                matched = MatchFrom(token + 1, end, text, memo);
        }
        break;
    case Token::Kind::AnyRest:
        matched = more;
        break;
    }
    known = matched ? 1 : 0;
    return matched;
}
