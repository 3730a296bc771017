#pragma once

#include <sys/types.h>

// What the unit's ExecReload runs: it asks the service's main process to
// take in its job file again and waits until it has, so that "systemctl
// reload" returns once the reload is done. The request is a SIGHUP queued
// with this value; the service answers the requester with SIGUSR1.
inline constexpr int ReloadRequestValue = 0x544e574c;

// "-reload" before "-service" on the command line.
inline constexpr const char* ReloadSwitch = "-reload";

// 0 once mainPid has answered, 1 when it could not be asked or did not answer within timeoutMs.
int RequestReload(pid_t mainPid, int timeoutMs);
