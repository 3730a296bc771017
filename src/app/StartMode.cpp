/*
 * Tests the known command line forms in a fixed order and takes the first that fits; anything else
 * opens the window.
 */
#include "app/StartMode.h"

StartMode StartMode::FromArguments(const QStringList& arguments)
{
    // The service test looks at the whole command line, whatever stands before it.
    if (arguments.join(u' ').endsWith(QLatin1String("-service")))
        return {Service, {}};
    const QStringList rest = arguments.mid(1);
    // Arguments after PATH are ignored, whereas the forms below must stand alone: "-r x" opens the
    // window.
    if (rest.size() >= 2 && rest[0].compare(QLatin1String("-u"), Qt::CaseInsensitive) == 0)
        return {UpdateInstall, rest[1]};
    if (rest.size() == 1 && rest[0].compare(QLatin1String("-r"), Qt::CaseInsensitive) == 0)
        return {RestartStep, {}};
    if (rest.size() == 1 && (rest[0] == QLatin1String("--help") || rest[0] == QLatin1String("-h")))
        return {Help, {}};
    if (rest.size() == 1 && rest[0] == QLatin1String("--version"))
        return {Version, {}};
    return {Windowed, {}};
}
