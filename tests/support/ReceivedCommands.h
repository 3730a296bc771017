#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// What the test server's command log ("<connection> <command line>") shows.
namespace ReceivedCommands {

// The lines of commands of this verb.
QStringList Of(const QStringList& received, const QString& verb);
// The connection numbers that sent a command of this verb.
QSet<QString> ConnectionsSending(const QStringList& received, const QString& verb);

} // namespace ReceivedCommands
