#pragma once

#include <QString>

#include <sys/types.h>

// The old program's process, held by a pidfd so that a reused process id can
// never make another process the one that is waited on or ended.
class OldProcess {
public:
    OldProcess() = default;
    ~OldProcess();
    OldProcess(const OldProcess&) = delete;
    OldProcess& operator=(const OldProcess&) = delete;

    // Holds the process only when it runs programPath and started no later
    // than this process; otherwise holds none (it counts as ended).
    bool Open(pid_t pid, const QString& programPath);
    bool IsOpen() const;
    bool HasEnded() const;
    // Kills it and waits up to waitMs for it to be gone; true when it is.
    bool Kill(int waitMs);
    void Close();

private:
    int Descriptor = -1;
};
