#pragma once

#include <chrono>

// A point in time by which a blocking wait must end.
class Deadline {
public:
    static Deadline AfterMilliseconds(int milliseconds)
    {
        return Deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds));
    }

    // What is left, for poll(); 0 once passed.
    int RemainingMilliseconds() const
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(At - std::chrono::steady_clock::now()).count();
        return left <= 0 ? 0 : int(left);
    }

    bool HasPassed() const { return std::chrono::steady_clock::now() >= At; }

private:
    explicit Deadline(std::chrono::steady_clock::time_point at)
        : At(at)
    {
    }

    std::chrono::steady_clock::time_point At;
};
