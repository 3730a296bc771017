/*
 * Checks how SyncCore changes the job table, saves it, shares the job file with other programs and
 * runs jobs against a test FTP server. Tests of saving read the file back into a fresh table, so
 * that the disk is judged and not the core's memory. A second core on the same path plays another
 * program. The init step points the settings, the runtime folder and the machine id into a new
 * folder, and must do so before a core is built.
 */
#include "core/AppSettings.h"
#include "core/CoreEvents.h"
#include "core/SyncCore.h"
#include "jobs/JobFile.h"
#include "platform/LocalPath.h"
#include "support/FtpTestServer.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <string_view>

#include <unistd.h>

namespace {

// Only the host and the two folders differ between callers. The interval of 3600 and the enabled
// state are starting values that later checks rely on to see a change.
SyncJob MakeJob(const QString& host, const QString& remote, const QString& local)
{
    SyncJob job;
    job.Host = host;
    job.Port = 21;
    job.User = QStringLiteral("u");
    job.Pass = QStringLiteral("pw");
    job.RemoteDir = remote;
    job.LocalDir = local;
    job.TmInterVal = 3600;
    job.Enabled = true;
    return job;
}

// A test server serving one file, and a job that fetches it into local.
struct ServedFile {
    QTemporaryDir Remote;
    FtpTestServer Server;

    bool Start()
    {
        FtpTestServer::Options options;
        options.Root = Remote.path();
        // The file is written before the server starts, so it is there for the first listing. Its
        // single byte makes a first sync report one file.
        if (TestFiles::Write(Remote.filePath(QStringLiteral("f.txt")), "f") && Server.Start(options))
            return true;
        qWarning("%s", qPrintable(Server.ErrorText()));
        return false;
    }

    // Address, port and login are taken from the server, so the tests call Start first and check
    // that it succeeded.
    SyncJob Job(const QString& local) const
    {
        SyncJob job = MakeJob(Server.Host(), QStringLiteral("/"), local);
        job.Port = Server.Port();
        job.User = Server.User();
        job.Pass = Server.Password();
        job.PASV = true;
        return job;
    }
};

// What another program would see: the file as it is on disk.
std::unique_ptr<JobTable> ReadBackTable(const QString& path)
{
    auto table = std::make_unique<JobTable>();
    JobFile file(*table, path, "GBK");
    // A failed read only warns. The table is returned all the same, so it is the caller's
    // comparison that fails the test.
    if (!file.LoadJobFile())
        qWarning("cannot read %s", qPrintable(path));
    return table;
}

// The inotify instances this process holds: one per file watcher that is set up.
int InotifyInstances()
{
    int count = 0;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    // Inotify descriptors are neither plain files nor folders, and QDir lists such entries only
    // when System is asked for.
    for (const QString& name : descriptors.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        // readlink does not end its result with a null. The zeroed buffer and the length of one
        // less than its size keep one there, so the string_view stops in the right place; the 18
        // characters looked for fit easily.
        char target[64] = {};
        const QByteArray path = QFile::encodeName(descriptors.filePath(name));
        if (::readlink(path.constData(), target, sizeof target - 1) > 0 && std::string_view(target) == "anon_inode:inotify")
            ++count;
    }
    return count;
}

} // namespace

class SyncCoreTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void everyChangeIsSavedAtOnce();
    void editedJobReplacesItsOwnSlot();
    void editGivingAnotherJobsIdentityReplacesThatJob();
    void fullTableRefusesANewJob();
    void failedSaveLeavesTheTableAsItWas();
    void outsideChangeIsTakenInWithStatusKept();
    void onlyAFollowingProgramWatchesTheJobFile();
    void loadShowsEachJobsLastRunWhereAskedTo_data();
    void loadShowsEachJobsLastRunWhereAskedTo();
    void changeTakesInWhatAnotherProgramSavedFirst();
    void changeReachesTheJobItWasMeantForAfterAnotherProgramMovedIt();
    void changedSettingsFileCountsFromTheNextRun_data();
    void changedSettingsFileCountsFromTheNextRun();

private:
    QString JobFilePath() const { return Folder->filePath(QStringLiteral("tarnwell.INI")); }

    std::unique_ptr<QTemporaryDir> Folder;
};

// Called before every test function and every data row. Replacing Folder deletes the folder of the
// test before, so no job file, history or settings carry over.
void SyncCoreTest::init()
{
    Folder = std::make_unique<QTemporaryDir>();
    QVERIFY(Folder->isValid());
    qputenv("TARNWELL_RUNTIME_DIR", Folder->filePath(QStringLiteral("runtime")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", Folder->filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("TARNWELL_MACHINE_ID_FILE", Folder->filePath(QStringLiteral("machine-id")).toLocal8Bit());
    QVERIFY(TestFiles::Write(Folder->filePath(QStringLiteral("machine-id")), "0123456789abcdef0123456789abcdef\n"));
}

void SyncCoreTest::everyChangeIsSavedAtOnce()
{
    SyncCore core(nullptr, JobFilePath());
    QVERIFY(core.Load());
    int slot = -1;
    // Slot -1 stores a new job rather than an edit; the slot it was given comes back through the
    // last argument.
    QCOMPARE(core.StoreJob(MakeJob(QStringLiteral("h"), QStringLiteral("/a"), QStringLiteral("/l/a/")), -1, &slot),
        SyncCore::ChangeResult::Done);
    QCOMPARE(slot, 0);
    QCOMPARE(ReadBackTable(JobFilePath())->Slot(0).RemoteDir, QStringLiteral("/a"));

    QCOMPARE(core.ToggleJob(0), SyncCore::ChangeResult::Done);
    QVERIFY(!ReadBackTable(JobFilePath())->Slot(0).Enabled);
    // ToggleJob has just turned the enabled job off. SetJobEnabled names the state wanted, so this
    // turns it on again.
    QCOMPARE(core.SetJobEnabled(0, true), SyncCore::ChangeResult::Done);
    QVERIFY(ReadBackTable(JobFilePath())->Slot(0).Enabled);
    QCOMPARE(core.DeleteJob(0), SyncCore::ChangeResult::Done);
    QVERIFY(!ReadBackTable(JobFilePath())->Slot(0).IsInUse());
    // The slot is empty by now, which is reported as NoSuchJob and not as Done.
    QCOMPARE(core.DeleteJob(0), SyncCore::ChangeResult::NoSuchJob);
}

void SyncCoreTest::editedJobReplacesItsOwnSlot()
{
    SyncCore core(nullptr, JobFilePath());
    QVERIFY(core.Load());
    QCOMPARE(core.StoreJob(MakeJob(QStringLiteral("h"), QStringLiteral("/a"), QStringLiteral("/l/a/"))),
        SyncCore::ChangeResult::Done);
    SyncJob edited = core.Table().Slot(0);
    edited.LocalDir = QStringLiteral("/l/elsewhere/");
    int slot = -1;
    // The second argument says which slot is being edited. With it, a changed local folder updates
    // the job in place, and the count stays at 1.
    QCOMPARE(core.StoreJob(edited, 0, &slot), SyncCore::ChangeResult::Done);
    QCOMPARE(slot, 0);
    QCOMPARE(core.Table().JobCount(), 1);
    QCOMPARE(ReadBackTable(JobFilePath())->Slot(0).LocalDir, QStringLiteral("/l/elsewhere/"));
}

void SyncCoreTest::editGivingAnotherJobsIdentityReplacesThatJob()
{
    SyncCore core(nullptr, JobFilePath());
    QVERIFY(core.Load());
    QCOMPARE(core.StoreJob(MakeJob(QStringLiteral("h"), QStringLiteral("/a"), QStringLiteral("/l/a/"))),
        SyncCore::ChangeResult::Done);
    QCOMPARE(core.StoreJob(MakeJob(QStringLiteral("h"), QStringLiteral("/b"), QStringLiteral("/l/b/"))),
        SyncCore::ChangeResult::Done);
    SyncJob edited = core.Table().Slot(1);
    // The folders are those of slot 0 in other letter case, which still makes it the same job. The
    // edit of slot 1 therefore lands in slot 0 and slot 1 goes away: two jobs become one, with the
    // interval of 60 in place of 3600.
    edited.RemoteDir = QStringLiteral("/A");
    edited.LocalDir = QStringLiteral("/L/A/");
    edited.TmInterVal = 60;
    int slot = -1;
    QCOMPARE(core.StoreJob(edited, 1, &slot), SyncCore::ChangeResult::Done);
    QCOMPARE(slot, 0);
    const auto saved = ReadBackTable(JobFilePath());
    QCOMPARE(saved->JobCount(), 1);
    QCOMPARE(saved->Slot(0).TmInterVal, 60);
}

void SyncCoreTest::fullTableRefusesANewJob()
{
    SyncCore core(nullptr, JobFilePath());
    QVERIFY(core.Load());
    for (int index = 0; index < JobTable::MaxJobs; ++index) {
        // Host and local folder are the same throughout; the remote folder, "/0", "/1" and so on,
        // is what makes each a job of its own.
        QCOMPARE(core.StoreJob(MakeJob(QStringLiteral("h"), QStringLiteral("/%1").arg(index), QStringLiteral("/l/"))),
            SyncCore::ChangeResult::Done);
    }
    QCOMPARE(core.StoreJob(MakeJob(QStringLiteral("h"), QStringLiteral("/one-more"), QStringLiteral("/l/"))),
        SyncCore::ChangeResult::TableFull);
    // The refused job must not have pushed another one out of the file.
    QCOMPARE(ReadBackTable(JobFilePath())->JobCount(), JobTable::MaxJobs);
}

void SyncCoreTest::failedSaveLeavesTheTableAsItWas()
{
    // A job file in a folder that does not exist can be read (as empty) but not written.
    SyncCore core(nullptr, Folder->filePath(QStringLiteral("missing/tarnwell.INI")));
    QVERIFY(core.Load());
    QCOMPARE(core.StoreJob(MakeJob(QStringLiteral("h"), QStringLiteral("/a"), QStringLiteral("/l/a/"))),
        SyncCore::ChangeResult::SaveFailed);
    QVERIFY(!core.ErrorString().isEmpty());
    // The job must not stay in memory when it could not be written, or the table would show
    // something the file does not hold.
    QCOMPARE(core.Table().JobCount(), 0);
}

void SyncCoreTest::outsideChangeIsTakenInWithStatusKept()
{
    ServedFile served;
    QVERIFY(served.Start());

    SyncCore window(nullptr, JobFilePath());
    QVERIFY(window.Load());
    window.FollowJobFile();
    const SyncJob job = served.Job(Folder->filePath(QStringLiteral("in")) + LocalSeparator);
    QCOMPARE(window.StoreJob(job), SyncCore::ChangeResult::Done);
    // The run gives slot 0 a status text and a next run time. The reload further down must keep
    // both, and the other core has neither to offer.
    const std::optional<RunOutcome> outcome = window.RunJobHere(0);
    QVERIFY(outcome && outcome->Kind == RunOutcomeKind::Synced);
    const qint64 nextRun = window.Table().Slot(0).NextRun;

    // Another program adds a job to the same file.
    QSignalSpy reloaded(&window, &SyncCore::JobsReloaded);
    {
        SyncCore companion(nullptr, JobFilePath());
        QVERIFY(companion.Load());
        QCOMPARE(companion.StoreJob(MakeJob(QStringLiteral("other"), QStringLiteral("/b"), QStringLiteral("/l/b/"))),
            SyncCore::ChangeResult::Done);
    }
    QVERIFY(reloaded.wait(10'000));
    QCOMPARE(window.Table().JobCount(), 2);
    QCOMPARE(window.Table().Slot(1).Host, QStringLiteral("other"));
    QCOMPARE(window.Table().Slot(0).StatusText, QStringLiteral("本次同步了(1)个文件"));
    QCOMPARE(window.Table().Slot(0).NextRun, nextRun);
}

void SyncCoreTest::onlyAFollowingProgramWatchesTheJobFile()
{
    // The process may already hold inotify instances of its own, so only the difference from this
    // count is compared.
    const int before = InotifyInstances();
    SyncCore oneShot(nullptr, JobFilePath());
    QVERIFY(oneShot.Load());
    QCOMPARE(oneShot.StoreJob(MakeJob(QStringLiteral("h"), QStringLiteral("/a"), QStringLiteral("/l/a/"))),
        SyncCore::ChangeResult::Done);
    // Loading, saving and reloading by hand must all work without a watcher; FollowJobFile then
    // adds exactly one.
    QVERIFY(oneShot.Reload());
    QCOMPARE(InotifyInstances(), before);
    oneShot.FollowJobFile();
    QCOMPARE(InotifyInstances(), before + 1);
}

void SyncCoreTest::loadShowsEachJobsLastRunWhereAskedTo_data()
{
    QTest::addColumn<SyncCore::LastRunTexts>("lastRuns");
    QTest::newRow("the window's") << SyncCore::LastRunTexts::Shown;
    QTest::newRow("a one-shot command's") << SyncCore::LastRunTexts::NotRead;
}

void SyncCoreTest::loadShowsEachJobsLastRunWhereAskedTo()
{
    QFETCH(SyncCore::LastRunTexts, lastRuns);
    const SyncJob job = MakeJob(QStringLiteral("h"), QStringLiteral("/a"), QStringLiteral("/l/a/"));
    {
        SyncCore writer(nullptr, JobFilePath());
        QVERIFY(writer.Load());
        QCOMPARE(writer.StoreJob(job), SyncCore::ChangeResult::Done);
    }
    // Another program ran the job.
    RunRecord run;
    // Host and both folders tie the record to the job. Without them the core could not tell whose
    // last run this was.
    run.Host = job.Host;
    run.RemoteDir = job.RemoteDir;
    run.LocalDir = job.LocalDir;
    run.Outcome.Kind = RunOutcomeKind::LoginFailed;
    run.Outcome.Detail = QStringLiteral("530 Login incorrect.");
    // The history is opened with the job file's path, the same one the core is given, so that the
    // core finds this record.
    QVERIFY(RunHistory(JobFilePath()).Append(run));

    SyncCore core(nullptr, JobFilePath(), lastRuns);
    QVERIFY(core.Load());
    const int slot = core.Table().FindJob(job);
    QVERIFY(slot >= 0);
    const QString expected = lastRuns == SyncCore::LastRunTexts::Shown ? RunOutcomeText(run.Outcome) : QString();
    // Were this text empty, both rows would expect the same thing and the test could not tell
    // Shown from NotRead.
    QVERIFY(!RunOutcomeText(run.Outcome).isEmpty());
    QCOMPARE(core.Table().Slot(slot).StatusText, expected);
}

void SyncCoreTest::changeTakesInWhatAnotherProgramSavedFirst()
{
    SyncCore first(nullptr, JobFilePath());
    SyncCore second(nullptr, JobFilePath());
    // Both cores load while there is no job yet, so the second still has an empty table when the
    // first one saves.
    QVERIFY(first.Load());
    QVERIFY(second.Load());
    QCOMPARE(first.StoreJob(MakeJob(QStringLiteral("h"), QStringLiteral("/a"), QStringLiteral("/l/a/"))),
        SyncCore::ChangeResult::Done);
    // The second program has not reloaded yet; its change must not drop the first one's job.
    QCOMPARE(second.StoreJob(MakeJob(QStringLiteral("h"), QStringLiteral("/b"), QStringLiteral("/l/b/"))),
        SyncCore::ChangeResult::Done);
    // Had the second core written only what it had in memory, the file would hold one job.
    QCOMPARE(ReadBackTable(JobFilePath())->JobCount(), 2);
}

void SyncCoreTest::changeReachesTheJobItWasMeantForAfterAnotherProgramMovedIt()
{
    SyncCore window(nullptr, JobFilePath());
    QVERIFY(window.Load());
    QCOMPARE(window.StoreJob(MakeJob(QStringLiteral("h"), QStringLiteral("/a"), QStringLiteral("/l/a/"))),
        SyncCore::ChangeResult::Done);
    QCOMPARE(window.StoreJob(MakeJob(QStringLiteral("h"), QStringLiteral("/b"), QStringLiteral("/l/b/"))),
        SyncCore::ChangeResult::Done);
    // Another program deletes the first job: its save moves /b down into slot 0.
    {
        SyncCore companion(nullptr, JobFilePath());
        QVERIFY(companion.Load());
        QCOMPARE(companion.DeleteJob(0), SyncCore::ChangeResult::Done);
    }
    // The window still shows /b in slot 1 and suspends it there.
    QCOMPARE(window.Table().Slot(1).RemoteDir, QStringLiteral("/b"));
    // Slot 1 is the window's view; in the file /b is now in slot 0. The change has to follow the
    // job and not the number, or it would miss it.
    QCOMPARE(window.ToggleJob(1), SyncCore::ChangeResult::Done);
    const auto saved = ReadBackTable(JobFilePath());
    QCOMPARE(saved->JobCount(), 1);
    QCOMPARE(saved->Slot(0).RemoteDir, QStringLiteral("/b"));
    QVERIFY(!saved->Slot(0).Enabled);
    // A job that is gone is not found, whatever slot the caller saw it in.
    {
        SyncCore companion(nullptr, JobFilePath());
        QVERIFY(companion.Load());
        QCOMPARE(companion.DeleteJob(0), SyncCore::ChangeResult::Done);
    }
    // The file has no jobs left, so the delete is refused even though the window last knew /b.
    QCOMPARE(window.DeleteJob(0), SyncCore::ChangeResult::NoSuchJob);
}

void SyncCoreTest::changedSettingsFileCountsFromTheNextRun_data()
{
    QTest::addColumn<bool>("onWorker");
    QTest::newRow("run here") << false;
    QTest::newRow("run by the worker") << true;
}

void SyncCoreTest::changedSettingsFileCountsFromTheNextRun()
{
    QFETCH(bool, onWorker);
    ServedFile served;
    QVERIFY(served.Start());
    // The settings path depends on XDG_CONFIG_HOME, so it is worked out here, after init has set
    // it.
    const QString settingsFile = AppSettings(QString::fromLatin1(MainProgramName)).FileName();
    QVERIFY(TestFiles::Write(settingsFile, "[Settings]\nRequireTLS=0\n"));

    SyncCore core(nullptr, JobFilePath());
    QVERIFY(core.Load());
    const SyncJob job = served.Job(Folder->filePath(QStringLiteral("in")) + LocalSeparator);
    QCOMPARE(core.StoreJob(job), SyncCore::ChangeResult::Done);
    if (onWorker)
        core.StartWorker();
    // Each run's end shows in the job's status text.
    QString previous;
    // Runs the job once and returns its closing status text, the same way for both rows. On the
    // worker, RunJobNow does not wait for the end, so the table is watched until it shows one.
    const auto run = [&] {
        if (onWorker) {
            core.RunJobNow(0);
            // Ended once its result is shown and its next run is scheduled.
            const bool ended = QTest::qWaitFor([&] {
                // Working on a copy keeps the text and the next run time from the same moment.
                const SyncJob now = core.Table().Slot(0);
                const QString& text = now.StatusText;
                // The text has to differ from the last one, so two runs in a row that end alike
                // would wait out the 15 seconds. The prefixes pick out closing texts from those
                // shown on the way.
                return text != previous && now.NextRun > QDateTime::currentSecsSinceEpoch()
                    && (text.startsWith(QStringLiteral("本次同步了")) || text.startsWith(QStringLiteral("无差异"))
                        || text.startsWith(QStringLiteral("Err:")));
            }, 15'000);
            // A QVERIFY would return from the lambda without a value. The text returned instead
            // fails the comparison at the caller and says why.
            if (!ended)
                return QStringLiteral("(the worker's run did not end)");
        } else {
            core.RunJobHere(0);
        }
        previous = core.Table().Slot(0).StatusText;
        return previous;
    };
    QCOMPARE(run(), QStringLiteral("本次同步了(1)个文件"));
    // Each PASS the server receives is one login attempt; the digits in front belong to the
    // server's own record of the command.
    const auto logins = [&] { return served.Server.ReceivedCommands().filter(QRegularExpression(QStringLiteral("^\\d+ PASS"))).size(); };
    const qsizetype firstLogins = logins();

    // Another program (or the window's settings) now asks for TLS on every connection.
    QVERIFY(TestFiles::Write(settingsFile, "[Settings]\nRequireTLS=1\n"));
    const QString second = run();
    QVERIFY2(second.startsWith(QStringLiteral("Err:")), qPrintable(second));
    // An error alone would not be enough. The count must stand still too, which shows that the run
    // stopped before it sent the password.
    QCOMPARE(logins(), firstLogins);
    // Reached in both rows, also in the one that started no worker.
    core.StopWorker();
}

QTEST_GUILESS_MAIN(SyncCoreTest)
#include "tst_SyncCore.moc"
