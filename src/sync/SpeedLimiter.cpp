#include "sync/SpeedLimiter.h"

#include "ftp/CancelToken.h"

#include <QTime>

#include <algorithm>
#include <thread>

namespace {

// The bucket's depth: this share of a second at the limit, and never less than a small piece.
constexpr double BurstSeconds = 0.05;
constexpr qint64 SmallestPiece = 512;
// A wait is cut into these, so that a cancelled run stops as soon as it would without a limit.
constexpr auto WaitSlice = std::chrono::milliseconds(10);
constexpr auto ScheduleReadEvery = std::chrono::seconds(1);

} // namespace

void SpeedLimiter::SetSchedule(const SpeedSchedule& schedule)
{
    const std::lock_guard<std::mutex> locker(Lock);
    Schedule = schedule;
    RateKnown = false;
}

qint64 SpeedLimiter::RateAt(Clock::time_point now)
{
    if (!RateKnown || now - RateRead >= ScheduleReadEvery) {
        const qint64 rate = Schedule.KibPerSecondAt(QTime::currentTime()) * 1024;
        if (rate != Rate || !RateKnown) {
            // A new limit starts with a full bucket, not with the old one's debt.
            Tokens = double(std::max<qint64>(SmallestPiece, qint64(double(rate) * BurstSeconds)));
            Filled = now;
        }
        Rate = rate;
        RateRead = now;
        RateKnown = true;
    }
    return Rate;
}

qint64 SpeedLimiter::Acquire(qint64 wanted, const CancelToken* cancel)
{
    Clock::time_point until;
    qint64 granted = 0;
    {
        const std::lock_guard<std::mutex> locker(Lock);
        const Clock::time_point now = Clock::now();
        const qint64 rate = RateAt(now);
        if (rate == 0)
            return wanted;
        const double depth = double(std::max<qint64>(SmallestPiece, qint64(double(rate) * BurstSeconds)));
        const double elapsed = std::chrono::duration<double>(now - Filled).count();
        Tokens = std::min(depth, Tokens + elapsed * double(rate));
        Filled = now;
        granted = std::min<qint64>(wanted, qint64(depth));
        Tokens -= double(granted);
        // Whoever took ahead is served first: the wait covers the whole debt.
        const double wait = Tokens < 0 ? -Tokens / double(rate) : 0.0;
        until = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
    }
    for (Clock::time_point now = Clock::now(); now < until; now = Clock::now()) {
        if (cancel != nullptr && cancel->IsCancelled())
            return 0;
        std::this_thread::sleep_for(std::min<Clock::duration>(until - now, WaitSlice));
    }
    if (cancel != nullptr && cancel->IsCancelled())
        return 0;
    return granted;
}

void SpeedLimiter::Return(qint64 unused)
{
    if (unused <= 0)
        return;
    const std::lock_guard<std::mutex> locker(Lock);
    if (Rate == 0)
        return;
    const double depth = double(std::max<qint64>(SmallestPiece, qint64(double(Rate) * BurstSeconds)));
    Tokens = std::min(depth, Tokens + double(unused));
}
