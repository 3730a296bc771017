#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The arguments of one command: options are taken out by name, and what is
// left over must be the positional arguments the command expects.
class ArgumentList {
public:
    explicit ArgumentList(QStringList arguments);

    // "--name VALUE" or "--name=VALUE"; an option given without its value is an error.
    std::optional<QString> TakeValue(const QString& name);
    bool TakeFlag(const QString& name);
    // The remaining arguments; an unknown option among them is an error.
    QStringList TakePositionals();
    // Everything not taken yet, options included.
    QStringList TakeRest();

    bool HasError() const;
    QString Error() const;

private:
    QStringList Arguments;
    QString ErrorText;
};
