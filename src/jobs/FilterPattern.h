#pragma once

#include <QList>
#include <QString>

#include <optional>

// One pattern of a job's filters, written as in .gitignore: "*" and "?"
// within a name, "**" across folders, "[a-z]" a class, "\" quotes the next
// character. A pattern with a "/" before its end is anchored at the job's
// root, one without matches a name at any depth; a trailing "/" matches
// folders only. Matching depends on nothing but the entry's own path and kind.
class FilterPattern {
public:
    // The pattern, or nothing with the reason in *error when it is malformed.
    static std::optional<FilterPattern> Parse(const QString& text, QString* error);

    // relativePath: from the job's root, "/" between names, no leading "/".
    bool Matches(const QString& relativePath, bool isFolder) const;
    const QString& Text() const { return Source; }

private:
    struct Token {
        enum class Kind {
            Literal,
            AnyChar, // "?"
            AnyRun, // "*": any characters but "/"
            AnyFolders, // "**/": nothing, or whole folders
            AnyRest, // a trailing "/**": everything below
            Class, // "[...]"
        };
        Kind What = Kind::Literal;
        QChar Char;
        // Class: pairs of first and last character, and whether it is "[!...]".
        QList<std::pair<QChar, QChar>> Ranges;
        bool Negated = false;
    };

    bool MatchFrom(qsizetype token, qsizetype at, const QString& text, std::vector<signed char>* memo) const;
    static bool InClass(const Token& token, QChar c);
    static bool ParseClass(const QString& body, qsizetype* at, Token* token, QString* error);

    QString Source;
    QList<Token> Tokens;
    bool Anchored = false;
    bool FoldersOnly = false;
};
