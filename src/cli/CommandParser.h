#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <optional>

// One command's options, parsed with QCommandLineParser: --help prints the
// command's help, a bad argument prints why.
class CommandParser {
public:
    // name: "tarnwell-sync add"; synopsis: the line shown under "usage".
    CommandParser(const QString& name, const QString& synopsis);

    void AddValue(const QString& name, const QString& description, const QString& valueName);
    void AddFlag(const QString& name, const QString& description);
    void AddPositional(const QString& name, const QString& description, const QString& syntax = {});

    // Empty when the command goes on; otherwise the exit status to end with
    // (0 after --help, 64 after a bad argument, its reason printed).
    std::optional<int> Parse(const QStringList& arguments);

    bool IsSet(const QString& name) const;
    std::optional<QString> Value(const QString& name) const;
    // Every value of an option that may be given more than once, in order.
    QStringList Values(const QString& name) const;
    QStringList Positionals() const;

private:
    QCommandLineParser Parser;
    QString Name;
};

// Prints "tarnwell-sync: MESSAGE" to standard error and gives the usage status.
int UsageError(const QString& message);
