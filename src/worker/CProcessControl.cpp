/*
 * Keeps a worker thread that passes over the job table on a tick or on request and hands the due
 * slots to a JobRunner. Start launches Run, which calls CheckSchedule at once and again after each
 * wait; Stop raises its flag, cancels the run under way and joins. Lock guards the two request
 * flags and CurrentRun, while PassLock keeps two passes from overlapping.
 */
#include "worker/CProcessControl.h"

#include "worker/JobRunner.h"

#include <chrono>

namespace {

// A job made due now runs once the clock has passed that second.
constexpr auto WakeDelay = std::chrono::milliseconds(1'010);

} // namespace

CProcessControl::CProcessControl(JobTable& table, RunEvents* events, RunSettingsSource settings)
    : Table(table)
    , Events(events)
    , Settings(std::move(settings))
{
}

CProcessControl::~CProcessControl()
{
    Stop();
}

void CProcessControl::SetTickMilliseconds(int milliseconds)
{
    Tick = milliseconds;
}

void CProcessControl::Start()
{
    if (Thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> locker(Lock);
        StopRequested = false;
    }
    Thread = std::thread([this] { Run(); });
}

void CProcessControl::Stop()
{
    {
        std::lock_guard<std::mutex> locker(Lock);
        StopRequested = true;
        if (CurrentRun)
            CurrentRun->Cancel();
    }
    Wake.notify_all();
    if (Thread.joinable())
        Thread.join();
}

bool CProcessControl::IsRunning() const
{
    return Thread.joinable();
}

void CProcessControl::WakeUp()
{
    {
        std::lock_guard<std::mutex> locker(Lock);
        WakeRequested = true;
    }
    Wake.notify_all();
}

void CProcessControl::CancelCurrentRun()
{
    std::lock_guard<std::mutex> locker(Lock);
    if (CurrentRun)
        CurrentRun->Cancel();
}

void CProcessControl::Run()
{
    using Clock = std::chrono::steady_clock;
    auto nextTick = Clock::now() + std::chrono::milliseconds(Tick);
    CheckSchedule();
    std::unique_lock<std::mutex> locker(Lock);
    while (!StopRequested) {
        Wake.wait_until(locker, nextTick, [this] { return StopRequested || WakeRequested; });
        if (StopRequested)
            break;
        if (WakeRequested) {
            WakeRequested = false;
            // This wait ends early for a stop alone. A WakeUp that comes during it sets the flag
            // again and so brings one more pass.
            Wake.wait_for(locker, WakeDelay, [this] { return StopRequested; });
            if (StopRequested)
                break;
        }
        // Ticks missed during a long run collapse into the one that follows at once.
        const auto now = Clock::now();
        // With a tick of 3 s, a pass begun at 3 s and ended at 10 s finds nextTick at 6 s: it
        // moves to 12 s, and one pass runs now.
        while (nextTick <= now)
            nextTick += std::chrono::milliseconds(Tick);
        locker.unlock();
        CheckSchedule();
        locker.lock();
    }
}

void CProcessControl::CheckSchedule()
{
    std::unique_lock<std::mutex> pass(PassLock, std::try_to_lock);
    if (!pass.owns_lock())
        return;
    JobRunner runner(Table, Engine, Settings, Events);
    for (int index = 0; index < JobTable::MaxJobs; ++index) {
        if (!Table.IsDue(index))
            continue;
        CancelTokenPtr token = CancelToken::Create();
        {
            // Flag and token are handled under one lock, so Stop either finds this token to cancel
            // or is seen here before the run begins.
            std::lock_guard<std::mutex> locker(Lock);
            if (StopRequested)
                break;
            CurrentRun = token;
        }
        runner.RunIfDue(index, token);
        std::lock_guard<std::mutex> locker(Lock);
        CurrentRun.reset();
    }
}
