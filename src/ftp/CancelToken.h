#pragma once

#include <memory>
#include <mutex>
#include <vector>

class CancelSignal;

// The cancel switch of one run or one request. Cancelling it, from any
// thread, ends the blocking waits of every client it is attached to; a
// client attached to the next run's token is no longer reached.
class CancelToken {
public:
    static std::shared_ptr<CancelToken> Create();

    CancelToken() = default;
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    void Cancel();
    bool IsCancelled() const;

    // A signal attached to a cancelled token is raised at once.
    void Attach(CancelSignal* signal);
    void Detach(CancelSignal* signal);

private:
    mutable std::mutex Lock;
    bool Cancelled = false;
    std::vector<CancelSignal*> Signals;
};

using CancelTokenPtr = std::shared_ptr<CancelToken>;
