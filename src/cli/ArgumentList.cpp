/*
 * Takes a command's arguments apart by removing whatever each call recognises. Values and flags
 * must be taken before TakePositionals, which treats a leftover starting with "--" as unknown and
 * empties the list.
 */
#include "cli/ArgumentList.h"

#include <utility>

ArgumentList::ArgumentList(QStringList arguments)
    : Arguments(std::move(arguments))
{
}

std::optional<QString> ArgumentList::TakeValue(const QString& name)
{
    const QString option = QStringLiteral("--") + name;
    for (qsizetype at = 0; at < Arguments.size(); ++at) {
        const QString& argument = Arguments[at];
        if (argument.startsWith(option + u'=')) {
            // The value is copied out first, since argument refers into the list that removeAt
            // changes.
            const QString value = argument.mid(option.size() + 1);
            Arguments.removeAt(at);
            return value;
        }
        if (argument == option) {
            // A following "--" word is not taken as the value, so such a value needs the "=" form.
            // The nullopt looks like an absent option; HasError tells them apart.
            if (at + 1 >= Arguments.size() || Arguments[at + 1].startsWith(QStringLiteral("--"))) {
                ErrorText = option + QStringLiteral(" needs a value");
                Arguments.removeAt(at);
                return std::nullopt;
            }
            const QString value = Arguments[at + 1];
            Arguments.remove(at, 2);
            return value;
        }
    }
    return std::nullopt;
}

bool ArgumentList::TakeFlag(const QString& name)
{
    return Arguments.removeAll(QStringLiteral("--") + name) > 0;
}

QStringList ArgumentList::TakePositionals()
{
    QStringList positionals;
    for (const QString& argument : std::as_const(Arguments)) {
        // The first error is kept, so the positionals count only while HasError is false.
        if (argument.startsWith(QStringLiteral("--")) && ErrorText.isEmpty())
            ErrorText = QStringLiteral("unknown option ") + argument;
        else
            positionals.append(argument);
    }
    Arguments.clear();
    return positionals;
}

QStringList ArgumentList::TakeRest()
{
    return std::exchange(Arguments, {});
}

bool ArgumentList::HasError() const
{
    return !ErrorText.isEmpty();
}

QString ArgumentList::Error() const
{
    return ErrorText;
}
