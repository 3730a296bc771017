#pragma once

#include "jobs/SyncJob.h"
#include "platform/Clock.h"

#include <QMutex>

#include <array>
#include <optional>

// The fixed table of every job of the process. One lock guards it, held
// only while a slot is copied in or out. Each slot carries a generation that
// storing, deleting and resetting advance, so that a run's late writes land
// only on the job it started with.
class JobTable {
public:
    static constexpr int MaxJobs = 99;

    struct TakenJob {
        int Index = -1;
        quint64 Generation = 0;
        SyncJob Job;
    };

    explicit JobTable(NowFunction now = SystemNow);

    void SetClock(NowFunction now);
    qint64 Now() const;

    int FindJob(const SyncJob& job) const;
    int StoreJob(const SyncJob& job);
    // Stores the job into this slot, whatever it held.
    bool StoreJobAt(int index, const SyncJob& job);
    void DeleteJob(int index);
    void ResetSlot(int index);
    void ToggleJob(int index);
    void MakeJobDue(int index);

    // Loading places a job in the lowest free slot, without looking for its identity.
    int PlaceInFreeSlot(const SyncJob& job);
    // Takes the jobs of a freshly loaded table: a job whose identity this
    // table already holds keeps its status text and, while its interval and
    // enabled state are unchanged, its schedule; a slot whose job keeps its
    // identity keeps its generation, so a run under way still reports to it.
    void TakeInLoaded(const JobTable& loaded);

    SyncJob Slot(int index) const;
    quint64 Generation(int index) const;
    int JobCount() const;

    // The worker's steps, each one step under the lock.
    bool IsDue(int index) const;
    std::optional<TakenJob> TakeIfDue(int index);
    bool FinishRun(int index, quint64 generation);
    bool StoreStatusText(int index, quint64 generation, const QString& text);

    static bool IsValidIndex(int index) { return index >= 0 && index < MaxJobs; }
    // The same host, remote and local location (the locations without regard to case).
    static bool SameIdentity(const SyncJob& a, const SyncJob& b);

private:
    struct Entry {
        SyncJob Job;
        quint64 Generation = 0;
    };

    int FindJobLocked(const SyncJob& job) const;
    bool IsDueLocked(const SyncJob& job) const;
    int LowestFreeSlotLocked() const;
    void DeleteLocked(Entry& entry);

    mutable QMutex Lock;
    std::array<Entry, MaxJobs> Slots;
    NowFunction Clock;
};
