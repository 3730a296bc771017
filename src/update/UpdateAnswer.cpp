/*
 * Picks the version and two addresses out of the server's answer by their tags, each left empty or
 * 0 when its tag is missing.
 */
#include "update/UpdateAnswer.h"

#include "update/PackVersion.h"
#include "update/ReadTag.h"

UpdateAnswer UpdateAnswer::FromText(const QString& text)
{
    UpdateAnswer answer;
    if (!text.startsWith(QStringLiteral("<?")))
        return answer;
    answer.OfferedVersion = PackVersionText(ReadTag(text, QStringLiteral("version")));
    answer.PageAddress = ReadTag(text, QStringLiteral("update"));
    answer.DownloadAddress = ReadTag(text, QStringLiteral("UpdateFile"));
    return answer;
}
