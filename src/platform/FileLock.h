#pragma once

#include <QString>

#include <chrono>

#include <sys/types.h>

// An exclusive advisory lock (flock) on a file, held through a descriptor of
// its own, so that it goes with its holder: on Release, on destruction, and
// when the process ends in any way. The file is opened for writing, which
// its mode grants only to those who share it, never through a link, and
// only when it is a plain file.
class FileLock {
public:
    enum class Result {
        Locked,
        Busy,        // another descriptor holds the lock
        OpenFailed,  // the file cannot be made or opened
        LockFailed,
    };

    // Waits without an end.
    static constexpr std::chrono::milliseconds Forever = std::chrono::milliseconds::max();

    FileLock() = default;
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Locks path, making it with exactly newMode (whatever the umask) when
    // it is missing; waits up to timeout while another holds the lock.
    Result Acquire(const QString& path, mode_t newMode, std::chrono::milliseconds timeout = {});
    void Release();

    bool IsHeld() const;
    // The locked file, for a holder that reads and writes what it guards.
    int Descriptor() const;
    // The system's error number behind OpenFailed or LockFailed.
    int ErrorNumber() const;

private:
    bool Open(const QString& path, mode_t newMode);

    int Fd = -1;
    int Errno = 0;
};
