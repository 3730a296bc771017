#include "service/ServiceMode.h"

#include "core/ReloadRequest.h"
#include "service/ServiceRunner.h"
#include "service/SystemdJournal.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

namespace {

// Within systemd's own limit for a reload, 90 seconds by default.
constexpr int ReloadTimeoutMs = 80'000;

} // namespace

int RunServiceMode(int argc, char* argv[])
{
    SystemdJournal journal;
    return RunServiceMode(argc, argv, journal);
}

int RunServiceMode(int argc, char* argv[], ServiceJournal& journal)
{
    // The unit's ExecReload, which systemd gives the main process's id: ask it and wait for its answer.
    if (argc > 2 && std::strcmp(argv[1], ReloadSwitch) == 0)
        return RequestReload(pid_t(QByteArray(qgetenv("MAINPID")).toLongLong()), ReloadTimeoutMs);
    // A hand start leaves before anything is set up, with one line that says where the service belongs.
    if (!IsStartedByServiceManager()) {
        std::fputs("tarnwell -service 是由 systemd 启动的系统服务，不能手动运行；"
                   "启用服务：systemctl enable --now tarnwell.service\n", stderr);
        return 0;
    }
    QCoreApplication application(argc, argv);
    return RunSyncService(journal);
}
