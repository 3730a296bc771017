#include "jobs/JobFileLocation.h"

#include "jobs/JobFile.h"
#include "platform/ProgramName.h"

#include <QCoreApplication>
#include <QFileInfo>

JobFileLocation JobFileLocation::Find(const QString& optionPath)
{
    return ForProgram(QCoreApplication::applicationFilePath(), optionPath,
        qEnvironmentVariable(EnvironmentVariable));
}

JobFileLocation JobFileLocation::ForProgram(const QString& programPath, const QString& optionPath, const QString& environmentPath)
{
    if (!optionPath.isEmpty())
        return {optionPath, Source::Option};
    if (!environmentPath.isEmpty())
        return {environmentPath, Source::Environment};
    if (programPath.isEmpty())
        return {};
    // Companion programs in the same folder use the main program's file.
    const QString folder = QFileInfo(programPath).absolutePath();
    const QString beside = JobFile::JobFilePathFor(folder + u'/' + QString::fromLatin1(MainProgramName));
    // A file already beside the program is that copy's own, wherever it lives.
    if (QFileInfo::exists(beside))
        return {beside, Source::Portable};
    // Decided by the place, not by what the account may write: root may write
    // everywhere, and its service must read the file the users' windows write.
    if (IsSystemPrefix(folder))
        return {SystemJobFilePath(), Source::Installed};
    return {beside, Source::Portable};
}

bool JobFileLocation::IsSystemPrefix(const QString& folder)
{
    const QString path = QFileInfo(folder).absoluteFilePath() + u'/';
    for (const char* prefix : {"/usr/", "/opt/", "/bin/", "/sbin/"}) {
        if (path.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

QString JobFileLocation::SystemJobFilePath()
{
    return QString::fromLatin1(SystemFolder) + u'/' + QString::fromLatin1(MainProgramName) + QStringLiteral(".INI");
}
