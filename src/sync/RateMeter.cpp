/*
 * Sums bytes under the lock and reports an average once at least a second has passed; without a
 * timer, a stalled transfer reports nothing.
 */
#include "sync/RateMeter.h"

#include "sync/StatusSink.h"

namespace {

constexpr auto ReportEvery = std::chrono::seconds(1);

} // namespace

RateMeter::RateMeter(StatusSink* sink, int slot)
    : Sink(sink)
    , Slot(slot)
{
}

void RateMeter::Moved(qint64 bytes)
{
    qint64 rate = -1;
    {
        const std::lock_guard<std::mutex> locker(Lock);
        const Clock::time_point now = Clock::now();
        if (!Started) {
            Started = true;
            Since = now;
        }
        Count += bytes;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - Since);
        if (elapsed >= ReportEvery) {
            // 3000 bytes in 1500 ms give 2000 a second; elapsed is at least 1000 here, never zero.
            rate = Count * 1000 / elapsed.count();
            Count = 0;
            Since = now;
        }
    }
    if (rate >= 0 && Sink != nullptr)
        Sink->TransferRate(Slot, rate);
}
