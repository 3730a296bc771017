/*
 * Asks another process to reload by queueing SIGHUP with a marking value, then waits for its
 * SIGUSR1 until a deadline.
 */
#include "core/ReloadRequest.h"

#include <cerrno>
#include <csignal>
#include <ctime>

int RequestReload(pid_t mainPid, int timeoutMs)
{
    if (mainPid <= 0)
        return 1;
    // Blocked before asking, so that an answer that comes at once waits for us.
    sigset_t answer;
    // Left unblocked, SIGUSR1 would by default end this process.
    sigemptyset(&answer);
    sigaddset(&answer, SIGUSR1);
    if (sigprocmask(SIG_BLOCK, &answer, nullptr) != 0)
        return 1;
    sigval value {};
    value.sival_int = ReloadRequestValue;
    if (sigqueue(mainPid, SIGHUP, value) != 0)
        return 1;
    // The monotonic clock keeps a change of the wall clock from stretching or cutting the wait.
    timespec deadline {};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    for (;;) {
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // A difference of 2 s and -300,000,000 ns gives 2000 - 300 = 1700 ms, which the wait below
        // splits into 1 s and 700,000,000 ns.
        long long left = (deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1'000'000;
        if (left <= 0)
            return 1;
        const timespec wait {time_t(left / 1000), long(left % 1000) * 1'000'000};
        siginfo_t info {};
        const int got = sigtimedwait(&answer, &info, &wait);
        // A SIGUSR1 from another process is used up and ignored, and the loop waits on for the
        // time left.
        if (got == SIGUSR1 && info.si_pid == mainPid)
            return 0;
        if (got < 0 && errno != EINTR && errno != EAGAIN)
            return 1;
    }
}
