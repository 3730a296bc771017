/*
 * Wraps QCommandLineParser for a single command. The Add methods declare what it accepts and must
 * come before Parse; the getters give answers only after it. Parse returns an exit status when the
 * command is to end there, and nullopt when it should go on.
 */
#include "cli/CommandParser.h"

#include "cli/CommandOutput.h"
#include "cli/ExitStatus.h"

#include <QRegularExpression>

CommandParser::CommandParser(const QString& name, const QString& synopsis)
    : Name(name)
{
    Parser.setApplicationDescription(QStringLiteral("usage: ") + synopsis);
    // Reads "-name" as the option "name" and not as the bundled letters n, a, m and e.
    Parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    Parser.addOption(QCommandLineOption(QStringList {QStringLiteral("h"), QStringLiteral("help")},
        QStringLiteral("Shows this help.")));
}

void CommandParser::AddValue(const QString& name, const QString& description, const QString& valueName)
{
    Parser.addOption(QCommandLineOption(name, description, valueName));
}

void CommandParser::AddFlag(const QString& name, const QString& description)
{
    Parser.addOption(QCommandLineOption(name, description));
}

void CommandParser::AddPositional(const QString& name, const QString& description, const QString& syntax)
{
    Parser.addPositionalArgument(name, description, syntax);
}

std::optional<int> CommandParser::Parse(const QStringList& arguments)
{
    // QCommandLineParser skips the program's name.
    if (!Parser.parse(QStringList {Name} + arguments))
        return UsageError(Parser.errorText());
    // Parsing errors were dealt with above, so "--help" beside an unknown option still ends as a
    // usage error.
    if (Parser.isSet(QStringLiteral("help"))) {
        QString help = Parser.helpText();
        // Qt names the running executable; this is one command of it.
        help.replace(QRegularExpression(QStringLiteral("^Usage: \\S+")), QStringLiteral("Usage: ") + Name);
        PrintLine(help.trimmed());
        return int(ExitOk);
    }
    return std::nullopt;
}

bool CommandParser::IsSet(const QString& name) const
{
    return Parser.isSet(name);
}

// Keeps an option that was not given (nullopt) apart from one given an empty value. For a repeated
// option Qt returns the last value.
std::optional<QString> CommandParser::Value(const QString& name) const
{
    if (!Parser.isSet(name))
        return std::nullopt;
    return Parser.value(name);
}

QStringList CommandParser::Values(const QString& name) const
{
    return Parser.values(name);
}

QStringList CommandParser::Positionals() const
{
    return Parser.positionalArguments();
}

// Returns the status so that a caller can report and leave in one statement, as Parse does.
int UsageError(const QString& message)
{
    PrintError(QStringLiteral("tarnwell-sync: ") + message);
    return ExitUsage;
}
