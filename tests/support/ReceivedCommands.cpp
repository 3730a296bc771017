/*
 * Picks commands out of the log by the whole verb after the connection number: "1 STOR a" counts
 * for STOR, "1 STORX" does not.
 */
#include "support/ReceivedCommands.h"

#include <QRegularExpression>

namespace ReceivedCommands {

// The verb goes into the pattern as it is and matches case-sensitively.
QStringList Of(const QStringList& received, const QString& verb)
{
    return received.filter(QRegularExpression(QStringLiteral("^\\d+ %1( |$)").arg(verb)));
}

QSet<QString> ConnectionsSending(const QStringList& received, const QString& verb)
{
    QSet<QString> connections;
    const QRegularExpression line(QStringLiteral("^(\\d+) %1( |$)").arg(verb));
    for (const QString& command : received) {
        const QRegularExpressionMatch match = line.match(command);
        if (match.hasMatch())
            connections.insert(match.captured(1));
    }
    return connections;
}

} // namespace ReceivedCommands
