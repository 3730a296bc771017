// service_manager_tool install|remove PROGRAM [--after-line]: installs or
// removes the service for PROGRAM through SystemdServiceManager on the system
// bus, as the dialog does, and prints the result's name. --after-line waits
// for one line on standard input first, so a polkit agent can register for
// this very process before it asks.
#include "service/SystemdServiceManager.h"

#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

const char* ResultName(SystemdServiceManager::Result result)
{
    using Result = SystemdServiceManager::Result;
    switch (result) {
    case Result::Done: return "Done";
    case Result::ProgramPathUnavailable: return "ProgramPathUnavailable";
    case Result::ProgramPathRefused: return "ProgramPathRefused";
    case Result::ManagerUnavailable: return "ManagerUnavailable";
    case Result::AccessDenied: return "AccessDenied";
    case Result::ConsentRefused: return "ConsentRefused";
    case Result::ConsentTimedOut: return "ConsentTimedOut";
    case Result::AlreadyInstalled: return "AlreadyInstalled";
    case Result::UnitNotWritten: return "UnitNotWritten";
    case Result::NotInstalled: return "NotInstalled";
    case Result::StopRefused: return "StopRefused";
    case Result::RemoveFailed: return "RemoveFailed";
    }
    return "?";
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() < 3 || (arguments[1] != QLatin1String("install") && arguments[1] != QLatin1String("remove"))) {
        std::fputs("usage: service_manager_tool install|remove PROGRAM [--after-line]\n", stderr);
        return 64;
    }
    if (arguments.contains(QStringLiteral("--after-line"))) {
        std::string line;
        std::getline(std::cin, line);
    }
    SystemdServiceManager::Options options;
    options.ProgramPath = arguments[2];
    SystemdServiceManager manager(options);
    const SystemdServiceManager::Result result = arguments[1] == QLatin1String("install") ? manager.Install() : manager.Remove();
    std::printf("%s\n", ResultName(result));
    return result == SystemdServiceManager::Result::Done ? 0 : 1;
}
