#pragma once

#include <atomic>

// A flag that one thread raises to end another thread's blocking socket
// waits at once: every wait polls its descriptor alongside the sockets.
class CancelSignal {
public:
    CancelSignal();
    ~CancelSignal();
    CancelSignal(const CancelSignal&) = delete;
    CancelSignal& operator=(const CancelSignal&) = delete;

    void Raise();
    // Lowers the flag again; only while no wait polls it.
    void Reset();
    bool IsRaised() const;
    // Readable once raised.
    int Descriptor() const;

private:
    std::atomic<bool> Raised {false};
    int EventDescriptor = -1;
};
