#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>

// Asks polkit, once and with time for the user to answer, whether this
// process may do what an action names. polkit keeps a granted answer for a
// few minutes, so the systemd manager's own checks that follow pass from it
// without asking again.
class PolkitConsent {
public:
    enum class Answer {
        Granted,
        Refused,     // the user said no, or cannot say yes
        TimedOut,    // nobody answered in time; the question is withdrawn
        Unavailable, // no polkit on the bus
    };

    PolkitConsent(QDBusConnection bus, int timeoutMilliseconds);

    // Asks for action, which stands for every one of impliedActions; where
    // polkit does not know it (a copy of the program that was not
    // installed), asks for each of those in turn.
    Answer Ask(const QString& action, const QStringList& impliedActions);

private:
    enum class Known { Yes, No };
    Answer AskOne(const QString& action, Known* known);

    QDBusConnection Bus;
    const int TimeoutMs;
};
