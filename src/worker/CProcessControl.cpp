#include "worker/CProcessControl.h"

#include <chrono>

CProcessControl::CProcessControl(JobTable& table, StatusSink* sink)
    : Table(table)
{
    Engine.SetStatusSink(sink);
}

CProcessControl::~CProcessControl()
{
    Stop();
}

void CProcessControl::Start()
{
    if (Thread.joinable())
        return;
    Thread = std::thread([this] { Run(); });
}

void CProcessControl::Stop()
{
    {
        std::lock_guard<std::mutex> locker(Lock);
        StopRequested = true;
    }
    Wake.notify_all();
    Engine.Abort();
    if (Thread.joinable())
        Thread.join();
}

void CProcessControl::Run()
{
    using Clock = std::chrono::steady_clock;
    auto nextTick = Clock::now() + std::chrono::milliseconds(TickMilliseconds);
    CheckSchedule();
    std::unique_lock<std::mutex> locker(Lock);
    while (!StopRequested) {
        Wake.wait_until(locker, nextTick, [this] { return StopRequested; });
        if (StopRequested)
            break;
        // Ticks missed during a long run collapse into the one that follows at once.
        const auto now = Clock::now();
        while (nextTick <= now)
            nextTick += std::chrono::milliseconds(TickMilliseconds);
        locker.unlock();
        CheckSchedule();
        locker.lock();
    }
}

void CProcessControl::CheckSchedule()
{
    if (CheckingSchedule)
        return;
    CheckingSchedule = true;
    for (int index = 0; index < JobTable::MaxJobs; ++index) {
        {
            std::lock_guard<std::mutex> locker(Lock);
            if (StopRequested)
                break;
        }
        const std::optional<JobTable::TakenJob> job = Table.TakeIfDue(index);
        if (!job)
            continue;
        Engine.RunJob(Table, *job);
        Table.FinishRun(index, job->Generation);
    }
    CheckingSchedule = false;
}
