/*
 * Builds job lines in one substitution, so "%1" inside a folder or text stays literal.
 */
#include "service/ServiceText.h"

QString JobLine(int slot, const QString& remoteDir, const QString& text)
{
    return QStringLiteral("[%1] %2: %3").arg(QString::number(slot), remoteDir, text);
}
