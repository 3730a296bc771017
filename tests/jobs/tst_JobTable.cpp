/*
 * Puts a job table through its public calls and checks which slot a job gets, how its next run is
 * computed and which late writes are refused. A test stores jobs built by one helper, often moves
 * a hand-set clock, and then compares a copy of the slot with the expected fields. Where a run is
 * followed, the order is fixed: taking a due job yields a generation number, and that number goes
 * with the later status and finish calls. The closing test runs these steps from two threads at
 * once.
 */
#include "jobs/JobTable.h"

#include <QTest>

#include <atomic>
#include <thread>

namespace {

// The port must not be 0 here, because a job stored with port 0 counts as free. NextRun is left
// alone, so tests that need a due job set it themselves.
SyncJob MakeJob(const QString& host, const QString& remote, const QString& local, qint32 interval = 60)
{
    SyncJob job;
    job.Host = host;
    job.User = QStringLiteral("u");
    job.Pass = QStringLiteral("p");
    job.RemoteDir = remote;
    job.LocalDir = local;
    job.Port = 21;
    job.TmInterVal = interval;
    job.Enabled = true;
    return job;
}

// The seconds sit behind a shared pointer, so a table's clock function and this object read the
// same value. It is atomic because the threaded test sets it while the worker's calls read it.
struct FakeClock {
    std::shared_ptr<std::atomic<qint64>> Value = std::make_shared<std::atomic<qint64>>(1'000'000);
    NowFunction Function() const
    {
        // Capturing a copy of the pointer instead of this keeps the returned function valid even
        // if it outlives the FakeClock.
        auto value = Value;
        return [value] { return value->load(); };
    }
    void Set(qint64 seconds) { Value->store(seconds); }
};

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data supplies the rows for
// its namesake, which then runs once per row.
class JobTableTest : public QObject {
    Q_OBJECT

private slots:
    void identityComparesRemoteAndLocalWithoutCaseButHostExactly_data();
    void identityComparesRemoteAndLocalWithoutCaseButHostExactly();
    void storingAnExistingIdentityReplacesItInPlace();
    void newJobTakesTheLowestFreeSlot();
    void fullTableRefusesNewJobsButAcceptsEdits();
    void toggleMovesNextRunOneIntervalFromNowBothWays();
    void toggleAndMakeDueIgnoreFreeSlots();
    void deleteKeepsTextsButFreesIdentity();
    void resetSlotEmptiesTheSavedTexts();
    void storedJobWithPortZeroCountsAsFree();
    void dueTestNeedsEnabledPositiveNextRunAndALaterSecond();
    void runNowDuringARunIsOverwrittenByTheRunsEnd();
    void lateWritesOfARunMissAJobEditedOrDeletedMeanwhile_data();
    void lateWritesOfARunMissAJobEditedOrDeletedMeanwhile();
    void nextRunSurvives2038();
    void concurrentWindowAndWorkerKeepSlotsWhole();
};

void JobTableTest::identityComparesRemoteAndLocalWithoutCaseButHostExactly_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("local");
    // The slot index FindJob should return: 0 for the one stored job, -1 when the identity
    // differs.
    QTest::addColumn<int>("expected");
    QTest::newRow("same") << "ftp.example.com" << "/pub" << "/home/a/" << 0;
    QTest::newRow("remote case") << "ftp.example.com" << "/PUB" << "/home/a/" << 0;
    QTest::newRow("local case") << "ftp.example.com" << "/pub" << "/HOME/A/" << 0;
    QTest::newRow("host case") << "FTP.example.com" << "/pub" << "/home/a/" << -1;
    QTest::newRow("other remote") << "ftp.example.com" << "/pub2" << "/home/a/" << -1;
}

void JobTableTest::identityComparesRemoteAndLocalWithoutCaseButHostExactly()
{
    QFETCH(QString, host);
    QFETCH(QString, remote);
    QFETCH(QString, local);
    QFETCH(int, expected);
    JobTable table;
    QCOMPARE(table.StoreJob(MakeJob(QStringLiteral("ftp.example.com"), QStringLiteral("/pub"), QStringLiteral("/home/a/"))), 0);
    QCOMPARE(table.FindJob(MakeJob(host, remote, local)), expected);
}

void JobTableTest::storingAnExistingIdentityReplacesItInPlace()
{
    JobTable table;
    table.StoreJob(MakeJob(QStringLiteral("h0"), QStringLiteral("/a"), QStringLiteral("/l/")));
    table.StoreJob(MakeJob(QStringLiteral("h1"), QStringLiteral("/a"), QStringLiteral("/l/")));
    // Apart from case the remote folder is the one stored for h1 in slot 1, so this counts as the
    // same job. The store returns 1, the count stays 2, and the whole record is taken over,
    // including the new spelling and the status text.
    SyncJob edit = MakeJob(QStringLiteral("h1"), QStringLiteral("/A"), QStringLiteral("/l/"), 7200);
    edit.StatusText = QStringLiteral("kept along");
    QCOMPARE(table.StoreJob(edit), 1);
    QCOMPARE(table.JobCount(), 2);
    QCOMPARE(table.Slot(1).TmInterVal, 7200);
    QCOMPARE(table.Slot(1).RemoteDir, QStringLiteral("/A"));
    QCOMPARE(table.Slot(1).StatusText, QStringLiteral("kept along"));
}

void JobTableTest::newJobTakesTheLowestFreeSlot()
{
    JobTable table;
    for (int i = 0; i < 3; ++i)
        table.StoreJob(MakeJob(QStringLiteral("h%1").arg(i), QStringLiteral("/r"), QStringLiteral("/l/")));
    // Slots 0 to 2 are filled, so this leaves a hole at 1. The next new job must fill it, and the
    // one after that goes to 3, the first slot past the filled ones.
    table.DeleteJob(1);
    QCOMPARE(table.StoreJob(MakeJob(QStringLiteral("new"), QStringLiteral("/r"), QStringLiteral("/l/"))), 1);
    QCOMPARE(table.StoreJob(MakeJob(QStringLiteral("newer"), QStringLiteral("/r"), QStringLiteral("/l/"))), 3);
}

void JobTableTest::fullTableRefusesNewJobsButAcceptsEdits()
{
    JobTable table;
    for (int i = 0; i < JobTable::MaxJobs; ++i)
        QCOMPARE(table.StoreJob(MakeJob(QStringLiteral("h%1").arg(i), QStringLiteral("/r"), QStringLiteral("/l/"))), i);
    // A refused store must leave existing slots alone. A changed generation would make a running
    // job's later writes miss, so one slot's number is compared before and after.
    const quint64 generation = table.Generation(50);
    QCOMPARE(table.StoreJob(MakeJob(QStringLiteral("one too many"), QStringLiteral("/r"), QStringLiteral("/l/"))), -1);
    QCOMPARE(table.JobCount(), JobTable::MaxJobs);
    QCOMPARE(table.Generation(50), generation);
    // Differs from the stored h50 job in the case of the remote folder and the interval, so it is
    // an edit and needs no free slot.
    QCOMPARE(table.StoreJob(MakeJob(QStringLiteral("h50"), QStringLiteral("/R"), QStringLiteral("/l/"), 5)), 50);
    QCOMPARE(table.Slot(50).TmInterVal, 5);
}

// Switching a job off or on sets NextRun to the current time plus the interval: 5000 + 600 = 5600
// when suspending, 9000 + 600 = 9600 when resuming. A resumed job therefore waits a full interval
// and does not catch up on what it missed.
void JobTableTest::toggleMovesNextRunOneIntervalFromNowBothWays()
{
    FakeClock clock;
    JobTable table(clock.Function());
    const int index = table.StoreJob(MakeJob(QStringLiteral("h"), QStringLiteral("/r"), QStringLiteral("/l/"), 600));
    clock.Set(5000);
    table.ToggleJob(index);
    QCOMPARE(table.Slot(index).Enabled, false);
    QCOMPARE(table.Slot(index).NextRun, 5600);
    clock.Set(9000);
    table.ToggleJob(index);
    QCOMPARE(table.Slot(index).Enabled, true);
    QCOMPARE(table.Slot(index).NextRun, 9600);
}

void JobTableTest::toggleAndMakeDueIgnoreFreeSlots()
{
    JobTable table;
    // Slot 4 has never held a job, while -1 and MaxJobs lie just outside the table on either side.
    // All these calls must do nothing, so the slot read below still shows its empty state.
    table.ToggleJob(4);
    table.MakeJobDue(4);
    table.DeleteJob(4);
    table.ToggleJob(-1);
    table.MakeJobDue(JobTable::MaxJobs);
    const SyncJob slot = table.Slot(4);
    QCOMPARE(slot.Enabled, false);
    QCOMPARE(slot.NextRun, 0);
    QCOMPARE(slot.IsInUse(), false);
}

void JobTableTest::deleteKeepsTextsButFreesIdentity()
{
    JobTable table;
    SyncJob job = MakeJob(QStringLiteral("h"), QStringLiteral("/r"), QStringLiteral("/l/"));
    // Set to true beforehand, so that the checks below prove that deleting clears these flags.
    job.PASV = job.Action = job.IsFile = true;
    job.StatusText = QStringLiteral("status");
    const int index = table.StoreJob(job);
    table.DeleteJob(index);
    const SyncJob slot = table.Slot(index);
    QCOMPARE(slot.Port, 0);
    QVERIFY(!slot.PASV && !slot.Action && !slot.Enabled && !slot.IsFile);
    QCOMPARE(slot.TmInterVal, 0);
    QCOMPARE(slot.NextRun, 0);
    QCOMPARE(slot.Host, QStringLiteral("h"));
    QCOMPARE(slot.StatusText, QStringLiteral("status"));
    // The slot still holds matching texts, so a lookup that compared them without asking whether
    // the slot is in use would return the old index.
    QCOMPARE(table.FindJob(job), -1);
}

// Unlike DeleteJob, which keeps the texts, ResetSlot empties the host, user, password and both
// folders. The status text survives both.
void JobTableTest::resetSlotEmptiesTheSavedTexts()
{
    JobTable table;
    SyncJob job = MakeJob(QStringLiteral("h"), QStringLiteral("/r"), QStringLiteral("/l/"));
    job.StatusText = QStringLiteral("status");
    const int index = table.StoreJob(job);
    table.ResetSlot(index);
    const SyncJob slot = table.Slot(index);
    QVERIFY(slot.Host.isEmpty() && slot.User.isEmpty() && slot.Pass.isEmpty());
    QVERIFY(slot.RemoteDir.isEmpty() && slot.LocalDir.isEmpty());
    QCOMPARE(slot.StatusText, QStringLiteral("status"));
}

void JobTableTest::storedJobWithPortZeroCountsAsFree()
{
    JobTable table;
    SyncJob job = MakeJob(QStringLiteral("h"), QStringLiteral("/r"), QStringLiteral("/l/"));
    table.StoreJob(job);
    // The identity is unchanged, so the second store lands in slot 0 again, but port 0 turns that
    // slot into a free one. The count drops to 0 and an unrelated job can take the slot.
    job.Port = 0;
    QCOMPARE(table.StoreJob(job), 0);
    QCOMPARE(table.JobCount(), 0);
    QCOMPARE(table.StoreJob(MakeJob(QStringLiteral("other"), QStringLiteral("/r"), QStringLiteral("/l/"))), 0);
}

void JobTableTest::dueTestNeedsEnabledPositiveNextRunAndALaterSecond()
{
    FakeClock clock;
    JobTable table(clock.Function());
    // With an interval of 0, a toggle sets NextRun to exactly the current second, which lets the
    // steps below place the clock right on or just past the limit.
    SyncJob job = MakeJob(QStringLiteral("h"), QStringLiteral("/r"), QStringLiteral("/l/"), 0);
    job.NextRun = 2000;
    const int index = table.StoreJob(job);

    clock.Set(2000);
    QVERIFY(!table.TakeIfDue(index)); // not strictly later
    clock.Set(2001);
    table.ToggleJob(index);           // suspended, NextRun = 2001
    // Well past NextRun = 2001, so being suspended is all that holds the job back here.
    clock.Set(3000);
    QVERIFY(!table.TakeIfDue(index));
    table.ToggleJob(index);           // enabled again, NextRun = 3000
    QVERIFY(!table.TakeIfDue(index));
    // The first second at which the job is enabled, NextRun is positive and the clock is strictly
    // later (3001 > 3000).
    clock.Set(3001);
    const auto taken = table.TakeIfDue(index);
    QVERIFY(taken);
    QCOMPARE(taken->Index, index);
    QCOMPARE(taken->Job.Host, QStringLiteral("h"));
    QCOMPARE(table.Slot(index).NextRun, 0);
    QVERIFY(!table.TakeIfDue(index)); // running: NextRun 0 is never due
    QVERIFY(table.FinishRun(index, taken->Generation));
    QCOMPARE(table.Slot(index).NextRun, 3001); // interval 0: due again a second later
    clock.Set(3002);
    QVERIFY(table.TakeIfDue(index));
}

// Asking for a run during a run puts 150 into NextRun, but the end of the run replaces it with 400
// + 300 = 700, so the request leads to no second run. FinishRun still succeeds, which shows that
// MakeJobDue leaves the generation as it was.
void JobTableTest::runNowDuringARunIsOverwrittenByTheRunsEnd()
{
    FakeClock clock;
    JobTable table(clock.Function());
    SyncJob job = MakeJob(QStringLiteral("h"), QStringLiteral("/r"), QStringLiteral("/l/"), 300);
    job.NextRun = 10;
    const int index = table.StoreJob(job);
    clock.Set(100);
    const auto taken = table.TakeIfDue(index);
    QVERIFY(taken);
    clock.Set(150);
    table.MakeJobDue(index);
    QCOMPARE(table.Slot(index).NextRun, 150);
    clock.Set(400); // the run lasted beyond its interval
    QVERIFY(table.FinishRun(index, taken->Generation));
    QCOMPARE(table.Slot(index).NextRun, 700);
}

void JobTableTest::lateWritesOfARunMissAJobEditedOrDeletedMeanwhile_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("edited") << "edit";
    QTest::newRow("deleted") << "delete";
    QTest::newRow("deleted and replaced") << "replace";
    QTest::newRow("reset") << "reset";
}

void JobTableTest::lateWritesOfARunMissAJobEditedOrDeletedMeanwhile()
{
    QFETCH(QString, change);
    FakeClock clock;
    JobTable table(clock.Function());
    SyncJob job = MakeJob(QStringLiteral("h"), QStringLiteral("/r"), QStringLiteral("/l/"), 60);
    job.NextRun = 10;
    const int index = table.StoreJob(job);
    clock.Set(100);
    const auto taken = table.TakeIfDue(index);
    QVERIFY(taken);
    // Accepted while the slot is untouched, so the refusals further down can be put down to the
    // change made in between.
    QVERIFY(table.StoreStatusText(index, taken->Generation, QStringLiteral("Connect To Server")));

    // NextRun 5 is easy to tell from what a wrongly accepted finish would write: 200 + 60 = 260
    // with the old interval, or 10199 with the new one.
    SyncJob other = MakeJob(QStringLiteral("other"), QStringLiteral("/x"), QStringLiteral("/y/"), 9999);
    other.NextRun = 5;
    if (change == QLatin1String("edit")) {
        // Host and folders stay the same, so the edit goes into the same slot. The identity cannot
        // reveal that the job was replaced; the generation has to.
        SyncJob edited = job;
        edited.TmInterVal = 9999;
        edited.NextRun = 5;
        edited.StatusText.clear();
        table.StoreJob(edited);
    } else if (change == QLatin1String("delete")) {
        table.DeleteJob(index);
    } else if (change == QLatin1String("replace")) {
        table.DeleteJob(index);
        // The freed slot is the lowest one, so a different job now sits at the index the run still
        // holds.
        QCOMPARE(table.StoreJob(other), index);
    } else {
        table.ResetSlot(index);
    }
    const SyncJob before = table.Slot(index);

    clock.Set(200);
    QVERIFY(!table.StoreStatusText(index, taken->Generation, QStringLiteral("本次同步了(1)个文件")));
    QVERIFY(!table.FinishRun(index, taken->Generation));
    const SyncJob after = table.Slot(index);
    QCOMPARE(after.NextRun, before.NextRun);
    QCOMPARE(after.StatusText, before.StatusText);
    QCOMPARE(after.IsInUse(), before.IsInUse());
}

void JobTableTest::nextRunSurvives2038()
{
    FakeClock clock;
    JobTable table(clock.Function());
    // 2147483648, one more than a signed 32-bit number can hold. The cast comes before the shift
    // because shifting a plain int this far would overflow. The final check expects 2147483648 + 1
    // + 3600.
    const qint64 after2038 = qint64(1) << 31;
    clock.Set(after2038);
    const int index = table.StoreJob(MakeJob(QStringLiteral("h"), QStringLiteral("/r"), QStringLiteral("/l/"), 3600));
    table.MakeJobDue(index);
    clock.Set(after2038 + 1);
    const auto taken = table.TakeIfDue(index);
    QVERIFY(taken);
    QVERIFY(table.FinishRun(index, taken->Generation));
    QCOMPARE(table.Slot(index).NextRun, after2038 + 1 + 3600);
}

// The window's thread stores, deletes and toggles while the worker's steps
// run on the same slots; each slot read must be one whole job.
void JobTableTest::concurrentWindowAndWorkerKeepSlotsWhole()
{
    FakeClock clock;
    JobTable table(clock.Function());
    std::atomic<bool> stop{false};
    // Counts mismatched jobs from both threads, and is checked once the worker has ended.
    std::atomic<int> torn{0};

    std::thread worker([&] {
        while (!stop) {
            for (int index = 0; index < 4; ++index) {
                if (const auto taken = table.TakeIfDue(index)) {
                    // The local folder is built from the host, as in /local/host3/ for host3, so a
                    // mismatch means the copy mixes fields of two jobs.
                    if (taken->Job.LocalDir != QStringLiteral("/local/") + taken->Job.Host + QLatin1Char('/'))
                        ++torn;
                    // The results of both calls are ignored, because the other thread may have
                    // changed the slot since it was taken and a refusal is then right.
                    table.StoreStatusText(index, taken->Generation, QStringLiteral("running ") + taken->Job.Host);
                    table.FinishRun(index, taken->Generation);
                }
            }
        }
    });

    for (int round = 0; round < 3000; ++round) {
        // The seven hosts keep returning, so the rounds edit stored jobs as well as adding new
        // ones.
        const QString host = QStringLiteral("host%1").arg(round % 7);
        SyncJob job = MakeJob(host, QStringLiteral("/r"), QStringLiteral("/local/") + host + QLatin1Char('/'), 0);
        job.NextRun = 1;
        const int index = table.StoreJob(job);
        // The divisors 3, 5 and 11 share no factor with each other or with the 7 hosts, so the mix
        // of steps keeps changing from host to host. Round 0 does all of them.
        if (round % 3 == 0)
            table.ToggleJob(index);
        if (round % 5 == 0)
            table.MakeJobDue(index);
        if (round % 11 == 0)
            table.DeleteJob(index);
        // With interval 0 a finished job is due again one second later, so moving the clock each
        // round keeps giving the worker something to take.
        clock.Set(1'000'000 + round);
        // The window's refresh reads every slot, again and again, while the worker changes them.
        for (int read = 0; read < 4 * 50; ++read) {
            const SyncJob seen = table.Slot(read % 4);
            // Free slots are skipped: one that never held a job has empty texts, which would not
            // fit the folder rule.
            if (seen.IsInUse() && seen.LocalDir != QStringLiteral("/local/") + seen.Host + QLatin1Char('/'))
                ++torn;
        }
    }
    // Must come before the join, which would otherwise wait forever. The comparison follows the
    // join, since a failing QCOMPARE returns at once and destroying a thread that is still
    // joinable ends the process.
    stop = true;
    worker.join();
    QCOMPARE(torn.load(), 0);
}

QTEST_GUILESS_MAIN(JobTableTest)
#include "tst_JobTable.moc"
