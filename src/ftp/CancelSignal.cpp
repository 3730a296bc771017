/*
 * Pairs an atomic flag with an eventfd, so a raise reaches both code that asks and a thread
 * blocked in poll().
 */
#include "ftp/CancelSignal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

CancelSignal::CancelSignal()
    : EventDescriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

CancelSignal::~CancelSignal()
{
    if (EventDescriptor >= 0)
        close(EventDescriptor);
}

void CancelSignal::Raise()
{
    // Set before the descriptor turns readable, so a thread woken by it finds the flag up.
    Raised.store(true);
    if (EventDescriptor >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(EventDescriptor, &one, sizeof one);
    }
}

void CancelSignal::Reset()
{
    Raised.store(false);
    if (EventDescriptor >= 0) {
        std::uint64_t count = 0;
        // One read zeroes the count, however many raises it holds.
        [[maybe_unused]] const ssize_t drained = read(EventDescriptor, &count, sizeof count);
    }
}

bool CancelSignal::IsRaised() const
{
    return Raised.load();
}

int CancelSignal::Descriptor() const
{
    return EventDescriptor;
}
