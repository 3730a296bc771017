#pragma once

#include <QtGlobal>

#include <chrono>
#include <mutex>

class StatusSink;

// Adds up what all of a run's connections move and tells the sink the rate
// about once a second.
class RateMeter {
public:
    RateMeter(StatusSink* sink, int slot);

    // Any thread.
    void Moved(qint64 bytes);

private:
    using Clock = std::chrono::steady_clock;

    StatusSink* const Sink;
    const int Slot;
    std::mutex Lock;
    qint64 Count = 0;
    Clock::time_point Since;
    bool Started = false;
};
