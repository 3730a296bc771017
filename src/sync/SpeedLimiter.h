#pragma once

#include "jobs/SpeedSchedule.h"

#include <QtGlobal>

#include <chrono>
#include <mutex>

class CancelToken;

// The speed limit of one run, shared by all of its connections: a token
// bucket that fills all the time and holds at most a twentieth of a second's
// worth, so no connection ever moves more than that at full speed. The
// timetable is read again about once a second.
class SpeedLimiter {
public:
    SpeedLimiter() = default;
    SpeedLimiter(const SpeedLimiter&) = delete;
    SpeedLimiter& operator=(const SpeedLimiter&) = delete;

    // Before the run's first transfer.
    void SetSchedule(const SpeedSchedule& schedule);

    // How many of `wanted` bytes the caller may move, once its turn has come;
    // 0 when the token was cancelled meanwhile. Any thread.
    qint64 Acquire(qint64 wanted, const CancelToken* cancel);
    // Bytes acquired and not moved, as when a read gave fewer.
    void Return(qint64 unused);

private:
    using Clock = std::chrono::steady_clock;

    // With the lock held: the limit in bytes a second now, 0 for none.
    qint64 RateAt(Clock::time_point now);

    std::mutex Lock;
    SpeedSchedule Schedule;
    qint64 Rate = 0;
    Clock::time_point RateRead;
    bool RateKnown = false;
    // Bytes that may go at once; below zero, what others have taken ahead.
    double Tokens = 0;
    Clock::time_point Filled;
};
