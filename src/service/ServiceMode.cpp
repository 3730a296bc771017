#include "service/ServiceMode.h"

#include "service/ServiceRunner.h"
#include "service/SystemdJournal.h"

#include <QCoreApplication>

#include <cstdio>

int RunServiceMode(int argc, char* argv[])
{
    SystemdJournal journal;
    return RunServiceMode(argc, argv, journal);
}

int RunServiceMode(int argc, char* argv[], ServiceJournal& journal)
{
    // A hand start leaves before anything is set up, with one line that says where the service belongs.
    if (!IsStartedByServiceManager()) {
        std::fputs("tarnwell -service 是由 systemd 启动的系统服务，不能手动运行；"
                   "启用服务：systemctl enable --now tarnwell.service\n", stderr);
        return 0;
    }
    QCoreApplication application(argc, argv);
    ServiceRunOptions options;
    options.Journal = &journal;
    options.CheckForUpdates = true;
    options.WaitForJobFile = true;
    return RunSyncService(options);
}
