/*
 * Keeps jobs in fixed slots behind one mutex. Methods that take an index check it and then lock;
 * the helpers ending in Locked expect the lock to be held, because QMutex is not recursive. A run
 * starts with TakeIfDue, which hands out a copy of the job with its slot's generation, and ends
 * with FinishRun; that and StoreStatusText write only while the generation still matches. NextRun
 * is set to 0 when a run is taken and to a new time when it finishes.
 */
#include "jobs/JobTable.h"

#include <QMutexLocker>

// Port, login and protocol do not count, so storing a job that differs only in those replaces the
// old one.
bool JobTable::SameIdentity(const SyncJob& a, const SyncJob& b)
{
    return a.Host == b.Host
        && a.RemoteDir.compare(b.RemoteDir, Qt::CaseInsensitive) == 0
        && a.LocalDir.compare(b.LocalDir, Qt::CaseInsensitive) == 0;
}

JobTable::JobTable(NowFunction now)
    : Clock(std::move(now))
{
}

void JobTable::SetClock(NowFunction now)
{
    QMutexLocker locker(&Lock);
    Clock = std::move(now);
}

// The clock function runs with the lock held here and in the scheduling methods, so it must not
// call back into this table.
qint64 JobTable::Now() const
{
    QMutexLocker locker(&Lock);
    return Clock();
}

// The IsInUse test matters because a deleted slot keeps its host and locations and would still
// match.
int JobTable::FindJobLocked(const SyncJob& job) const
{
    for (int index = 0; index < MaxJobs; ++index) {
        const SyncJob& slot = Slots[index].Job;
        if (slot.IsInUse() && SameIdentity(slot, job))
            return index;
    }
    return -1;
}

int JobTable::LowestFreeSlotLocked() const
{
    for (int index = 0; index < MaxJobs; ++index) {
        if (!Slots[index].Job.IsInUse())
            return index;
    }
    return -1;
}

int JobTable::FindJob(const SyncJob& job) const
{
    QMutexLocker locker(&Lock);
    return FindJobLocked(job);
}

int JobTable::StoreJob(const SyncJob& job)
{
    QMutexLocker locker(&Lock);
    int index = FindJobLocked(job);
    // A job already in the table keeps its slot; only a new one needs a free slot, and a full
    // table gives -1.
    if (index < 0)
        index = LowestFreeSlotLocked();
    if (index < 0)
        return -1;
    Slots[index].Job = job;
    ++Slots[index].Generation;
    return index;
}

bool JobTable::StoreJobAt(int index, const SyncJob& job)
{
    if (!IsValidIndex(index))
        return false;
    QMutexLocker locker(&Lock);
    Slots[index].Job = job;
    ++Slots[index].Generation;
    return true;
}

void JobTable::TakeInLoaded(const JobTable& loaded)
{
    std::array<SyncJob, MaxJobs> incoming;
    // Slot() takes the other table's lock, so the copy is finished before this table's own lock is
    // taken and the two are not held together.
    for (int index = 0; index < MaxJobs; ++index)
        incoming[index] = loaded.Slot(index);

    QMutexLocker locker(&Lock);
    // Matches are sought in this snapshot, since the loop overwrites Slots. If the jobs in slots 0
    // and 1 swap places, the one that was in 0 is still found after slot 0 has changed.
    const std::array<Entry, MaxJobs> previous = Slots;
    for (int index = 0; index < MaxJobs; ++index) {
        SyncJob job = incoming[index];
        Entry& entry = Slots[index];
        if (!job.IsInUse()) {
            if (entry.Job.IsInUse())
                DeleteLocked(entry);
            continue;
        }
        int before = -1;
        // The same slot is tried first: loading does not look for duplicates, and a match in a
        // lower slot would needlessly advance the generation.
        if (previous[index].Job.IsInUse() && SameIdentity(previous[index].Job, job))
            before = index;
        for (int other = 0; before < 0 && other < MaxJobs; ++other) {
            if (previous[other].Job.IsInUse() && SameIdentity(previous[other].Job, job))
                before = other;
        }
        if (before >= 0) {
            const SyncJob& old = previous[before].Job;
            job.StatusText = old.StatusText;
            // A run under way in another slot reports its end to that slot only.
            const bool runningElsewhere = before != index && old.NextRun == 0;
            // Copying the 0 of a run in another slot would leave this job never due. In its own
            // slot the 0 may stay, as FinishRun replaces it.
            if (old.Enabled == job.Enabled && old.TmInterVal == job.TmInterVal && !runningElsewhere)
                job.NextRun = old.NextRun;
        }
        entry.Job = job;
        if (before != index)
            ++entry.Generation;
    }
}

int JobTable::PlaceInFreeSlot(const SyncJob& job)
{
    QMutexLocker locker(&Lock);
    const int index = LowestFreeSlotLocked();
    if (index < 0)
        return -1;
    Slots[index].Job = job;
    ++Slots[index].Generation;
    return index;
}

// Port 0 is what frees the slot. The generation goes up instead of back to 0, so that a late run
// cannot match a job stored here afterwards.
void JobTable::DeleteLocked(Entry& entry)
{
    SyncJob& job = entry.Job;
    job.PASV = false;
    job.Action = false;
    job.Enabled = false;
    job.IsFile = false;
    job.Port = 0;
    job.TmInterVal = 0;
    job.NextRun = 0;
    ++entry.Generation;
}

void JobTable::DeleteJob(int index)
{
    if (!IsValidIndex(index))
        return;
    QMutexLocker locker(&Lock);
    DeleteLocked(Slots[index]);
}

void JobTable::ResetSlot(int index)
{
    if (!IsValidIndex(index))
        return;
    QMutexLocker locker(&Lock);
    Entry& entry = Slots[index];
    DeleteLocked(entry);
    entry.Job.Host.clear();
    entry.Job.User.clear();
    entry.Job.Pass.clear();
    entry.Job.UnreadablePass.clear();
    entry.Job.SSHKeyPass.clear();
    entry.Job.UnreadableSSHKeyPass.clear();
    entry.Job.RemoteDir.clear();
    entry.Job.LocalDir.clear();
}

void JobTable::ToggleJob(int index)
{
    if (!IsValidIndex(index))
        return;
    QMutexLocker locker(&Lock);
    SyncJob& job = Slots[index].Job;
    if (!job.IsInUse())
        return;
    job.Enabled = !job.Enabled;
    // Either way the interval starts afresh: toggled at 1000 with an interval of 300, NextRun
    // becomes 1300. The generation stays, so a run under way can still report.
    job.NextRun = Clock() + job.TmInterVal;
}

// The job falls due once the clock passes this second; a disabled job stays disabled and is not
// taken.
void JobTable::MakeJobDue(int index)
{
    if (!IsValidIndex(index))
        return;
    QMutexLocker locker(&Lock);
    SyncJob& job = Slots[index].Job;
    if (job.IsInUse())
        job.NextRun = Clock();
}

SyncJob JobTable::Slot(int index) const
{
    if (!IsValidIndex(index))
        return {};
    QMutexLocker locker(&Lock);
    return Slots[index].Job;
}

quint64 JobTable::Generation(int index) const
{
    if (!IsValidIndex(index))
        return 0;
    QMutexLocker locker(&Lock);
    return Slots[index].Generation;
}

int JobTable::JobCount() const
{
    QMutexLocker locker(&Lock);
    int count = 0;
    for (const Entry& entry : Slots)
        count += entry.Job.IsInUse() ? 1 : 0;
    return count;
}

// The comparison is strict: with NextRun at 100 the job is due from 101 on.
bool JobTable::IsDueLocked(const SyncJob& job) const
{
    return job.IsInUse() && job.Enabled && job.NextRun > 0 && Clock() > job.NextRun;
}

bool JobTable::IsDue(int index) const
{
    if (!IsValidIndex(index))
        return false;
    QMutexLocker locker(&Lock);
    return IsDueLocked(Slots[index].Job);
}

// The test and the marking share one hold of the lock, so two callers cannot both take the same
// run.
std::optional<JobTable::TakenJob> JobTable::TakeIfDue(int index)
{
    if (!IsValidIndex(index))
        return std::nullopt;
    QMutexLocker locker(&Lock);
    Entry& entry = Slots[index];
    SyncJob& job = entry.Job;
    if (!IsDueLocked(job))
        return std::nullopt;
    job.NextRun = 0;
    return TakenJob{index, entry.Generation, job};
}

bool JobTable::FinishRun(int index, quint64 generation)
{
    if (!IsValidIndex(index))
        return false;
    QMutexLocker locker(&Lock);
    Entry& entry = Slots[index];
    if (entry.Generation != generation)
        return false;
    // The interval counts from the end of the run: due at 1000 and finished at 1040, with 300
    // between runs, gives 1340.
    entry.Job.NextRun = Clock() + entry.Job.TmInterVal;
    return true;
}

bool JobTable::StoreStatusText(int index, quint64 generation, const QString& text)
{
    if (!IsValidIndex(index))
        return false;
    QMutexLocker locker(&Lock);
    Entry& entry = Slots[index];
    if (entry.Generation != generation)
        return false;
    entry.Job.StatusText = text;
    return true;
}
