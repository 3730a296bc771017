// The update thread: checks one at a time in the order posted, news through
// UpdateEvents on the update thread, a stop that ends a stalled check, and a
// service that replaces its program and exits to be restarted.

#include "ProbeLog.h"
#include "ReleaseFiles.h"
#include "UpdateTestServer.h"
#include "support/TestFiles.h"
#include "update/CProcessRoutine.h"
#include "update/PackVersion.h"
#include "update/UpdateEvents.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <mutex>

#include <sys/stat.h>

namespace {

constexpr int WaitMs = 30000;

// What the update thread reported, and on which thread. Standard locks, which
// ThreadSanitizer sees into, unlike a QWaitCondition inside an uninstrumented Qt.
class RecordingEvents : public UpdateEvents {
public:
    // Stores the result and wakes a waiting test. The thread is noted as well, so that a test can
    // check where the call came from.
    void CheckAnswered(const UpdateCheckResult& result) override
    {
        const std::lock_guard locker(Lock);
        Answers.append(result);
        Threads.append(QThread::currentThread());
        Changed.notify_all();
    }
    // Keeps the latest pair and wakes nobody, as no test waits for progress; it is read after the
    // download has ended.
    void DownloadProgress(qint64 received, qint64 total) override
    {
        const std::lock_guard locker(Lock);
        LastProgress = {received, total};
    }
    void DownloadFinished(const DownloadOutcome& outcome) override
    {
        const std::lock_guard locker(Lock);
        Downloads.append(outcome);
        Threads.append(QThread::currentThread());
        Changed.notify_all();
    }

    // The count is tested under the lock before sleeping, so answers that came earlier are not
    // missed. False means that WaitMs passed with fewer than count.
    bool WaitForAnswers(qsizetype count)
    {
        std::unique_lock locker(Lock);
        return Changed.wait_for(locker, std::chrono::milliseconds(WaitMs), [&] { return Answers.size() >= count; });
    }
    bool WaitForDownloads(qsizetype count)
    {
        std::unique_lock locker(Lock);
        return Changed.wait_for(locker, std::chrono::milliseconds(WaitMs), [&] { return Downloads.size() >= count; });
    }
    // Returns a copy made under the lock; the list itself is not emptied, so positions stay the
    // same from call to call.
    QList<UpdateCheckResult> TakenAnswers()
    {
        const std::lock_guard locker(Lock);
        return Answers;
    }
    QList<DownloadOutcome> TakenDownloads()
    {
        const std::lock_guard locker(Lock);
        return Downloads;
    }
    QList<QThread*> CallingThreads()
    {
        const std::lock_guard locker(Lock);
        return Threads;
    }
    std::pair<qint64, qint64> Progress()
    {
        const std::lock_guard locker(Lock);
        return LastProgress;
    }

private:
    // Guards all the members below except Changed: the update thread writes them while the test
    // thread reads.
    std::mutex Lock;
    std::condition_variable Changed;
    QList<UpdateCheckResult> Answers;
    QList<DownloadOutcome> Downloads;
    QList<QThread*> Threads;
    // -1 shows that no progress was reported, which 0 would not.
    std::pair<qint64, qint64> LastProgress {-1, -1};
};

// The {base} marks are left in the text for the server to fill in, so the address need not be
// known here.
QString Answer(const QString& version, const QString& file)
{
    return QStringLiteral("<?xml version=\"1.0\"?><root><version>") + version + QStringLiteral("</version><update>{base}/news</update><UpdateFile>{base}/files/")
        + file + QStringLiteral("</UpdateFile></root>");
}

// Version and computer name are given, so the outcome of a check does not hang on the test program
// or the machine.
ClientIdentity IdentityOfVersion(quint32 version)
{
    IdentitySources sources;
    sources.OwnVersion = version;
    sources.ComputerName = QStringLiteral("host");
    return MakeClientIdentity(3, 1, sources);
}

} // namespace

class CProcessRoutineTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void checksRunOneAtATimeInTheOrderPosted();
    void aNewerSignedVersionIsDownloadedAndLaunched();
    void stopEndsAStalledCheck();
    void aServiceReplacesItsProgramAndExitsWithTheRestartStatus();

private:
    UpdateConfig Config() const;

    // One server serves all the tests and its request log keeps growing, so tests that look at
    // requests count from where they began.
    UpdateTestServer Server;
    QTemporaryDir Work;
    QString Key;
    QByteArray PublicKey;
};

void CProcessRoutineTest::initTestCase()
{
    QVERIFY(Work.isValid());
    QVERIFY2(Server.Start(), qPrintable(Server.ErrorText()));
    // Points temporary files into Work, which is removed with the test object.
    qputenv("TMPDIR", QFile::encodeName(Work.path()));
    qputenv("TARNWELL_PROBE_LOG", QFile::encodeName(Work.filePath(QStringLiteral("probe.log"))));
    Key = Work.filePath(QStringLiteral("publisher.pem"));
    PublicKey = ReleaseFiles::MakeKey(Key);
    QCOMPARE(PublicKey.size(), 32);
    QVERIFY(ReleaseFiles::WriteProgram(Server.FilesFolder() + QStringLiteral("/newer"), ReleaseFiles::ProbeWithVersion(9, 0, 0, 0), Key));
}

// Takes the address and the public key as they are now, so it is of use after initTestCase.
UpdateConfig CProcessRoutineTest::Config() const
{
    UpdateConfig config;
    config.Server = Server.Address();
    config.PublicKey = PublicKey;
    config.TimeoutMs = 10000;
    return config;
}

void CProcessRoutineTest::checksRunOneAtATimeInTheOrderPosted()
{
    // Each answer comes late, so a second check that did not wait would overlap the first.
    QVERIFY(Server.SetAnswer(200, Answer(QStringLiteral("1.2"), QStringLiteral("newer")), 300));
    const qsizetype before = Server.Requests().size();
    RecordingEvents events;
    CProcessRoutine routine(&events, Config(), UpdateHandOver::LaunchNewProgram, Work.filePath(QStringLiteral("own")));
    // The same version as the 1.2 in the answer, so no check finds a newer one and nothing is
    // downloaded.
    const ClientIdentity identity = IdentityOfVersion(PackVersion(1, 2, 0, 0));
    // Posted before the thread runs: they wait in its queue.
    routine.PostCheck(identity, false);
    routine.start();
    routine.PostCheck(identity, true);
    routine.PostCheck(identity, true);
    QVERIFY(events.WaitForAnswers(3));

    const QList<UpdateCheckResult> answers = events.TakenAnswers();
    // The first check was posted with false and stays quiet when there is nothing new; the two
    // posted with true report that the program is up to date.
    QCOMPARE(answers.at(0).Result, UpdateCheckResult::Kind::NothingToShow);
    QCOMPARE(answers.at(1).Result, UpdateCheckResult::Kind::UpToDate);
    QCOMPARE(answers.at(2).Result, UpdateCheckResult::Kind::UpToDate);
    // The routine is itself the QThread, so its address is the thread that the events must come
    // from.
    for (QThread* thread : events.CallingThreads())
        QCOMPARE(thread, &routine);

    const QList<QJsonObject> requests = Server.Requests().mid(before);
    QCOMPARE(requests.size(), 3);
    // The request names the kind of check: CheckUpdate for the one posted with false, CheckUpdates
    // for those with true. As the kinds differ, this also shows that the first one posted was sent
    // first.
    const QStringList kinds{QStringLiteral("CheckUpdate"), QStringLiteral("CheckUpdates"), QStringLiteral("CheckUpdates")};
    const QRegularExpression session(QStringLiteral("<sess>([0-9]+)</sess>"));
    for (int i = 0; i < 3; ++i) {
        const QString body = requests.at(i).value(QStringLiteral("body")).toString();
        QVERIFY2(body.contains(QStringLiteral("<code>") + kinds.at(i) + QStringLiteral("</code>")), qPrintable(body));
        // All three requests carry the session number of the one routine.
        QCOMPARE(session.match(body).captured(1), QString::number(routine.SessionNumber()));
        // The count includes the request itself, so 1 means that no other was under way.
        QCOMPARE(requests.at(i).value(QStringLiteral("active")).toInt(), 1);
    }
    QVERIFY(routine.SessionNumber() < 32768);
}

void CProcessRoutineTest::aNewerSignedVersionIsDownloadedAndLaunched()
{
    QVERIFY(Server.SetAnswer(200, Answer(QStringLiteral("9.0"), QStringLiteral("newer"))));
    const QString log = Work.filePath(QStringLiteral("probe.log"));
    // The probe appends to its log, so an entry from an earlier start could be taken for this
    // launch.
    QFile::remove(log);
    const QString own = Work.filePath(QStringLiteral("own"));
    RecordingEvents events;
    CProcessRoutine routine(&events, Config(), UpdateHandOver::LaunchNewProgram, own);
    routine.start();
    routine.PostCheck(IdentityOfVersion(PackVersion(1, 2, 0, 0)), false);
    QVERIFY(events.WaitForDownloads(1));
    QCOMPARE(events.TakenAnswers().at(0).Result, UpdateCheckResult::Kind::NewerVersion);
    QCOMPARE(events.TakenDownloads().at(0).Outcome, DownloadOutcome::Result::Launched);
    const qint64 size = QFileInfo(Server.FilesFolder() + QStringLiteral("/newer")).size();
    // The last progress has received equal to total, both the full size of the served file with
    // its signature.
    QCOMPARE(events.Progress(), std::make_pair(size, size));
    // The launched probe runs on its own, so its entry may come after the download was reported;
    // hence the wait.
    const QJsonObject started = ProbeLog::WaitFor(log, QStringLiteral("args"));
    // The new program is told to update, with -u, the path the routine was given as its own.
    QCOMPARE(started.value(QStringLiteral("args")).toVariant().toStringList(), (QStringList{QStringLiteral("-u"), own}));
}

void CProcessRoutineTest::stopEndsAStalledCheck()
{
    QVERIFY(Server.SetStall());
    const qsizetype before = Server.Requests().size();
    RecordingEvents events;
    UpdateConfig config = Config();
    // Ten minutes, far above WaitMs, so the check cannot end by its own timeout during the test
    // and Stop has to end it.
    config.TimeoutMs = 600000;
    // Held by pointer so that the test can destroy the routine and look at the server once more
    // afterwards.
    auto routine = std::make_unique<CProcessRoutine>(&events, config, UpdateHandOver::LaunchNewProgram, Work.filePath(QStringLiteral("own")));
    routine->start();
    const ClientIdentity identity = IdentityOfVersion(PackVersion(1, 2, 0, 0));
    routine->PostCheck(identity, true);
    routine->PostCheck(identity, true);
    QDeadlineTimer deadline(WaitMs);
    // Stop must hit a check that is really under way, so the test waits until the server has
    // recorded the request.
    while (Server.Requests().size() == before && !deadline.hasExpired())
        QThread::msleep(10);
    // One request, though two checks were posted: the second waits behind the stalled one.
    QCOMPARE(Server.Requests().size(), before + 1);
    routine->Stop();
    // Stop returns after the thread has ended, so the events can be read with no more to come.
    QVERIFY(routine->isFinished());
    // The stalled check ended as cancelled; the one queued behind it never ran.
    const QList<UpdateCheckResult> answers = events.TakenAnswers();
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.at(0).Result, UpdateCheckResult::Kind::ServerUnreachable);
    QCOMPARE(answers.at(0).Reason, QStringLiteral("cancelled"));
    routine.reset();
    // Destroying the routine must not send the queued check either.
    QCOMPARE(Server.Requests().size(), before + 1);
}

// Runs the probe as a service in a process of its own, since it is to replace its own program file
// and then exit.
void CProcessRoutineTest::aServiceReplacesItsProgramAndExitsWithTheRestartStatus()
{
    QVERIFY(Server.SetAnswer(200, Answer(QStringLiteral("9.0"), QStringLiteral("newer"))));
    const QString program = Work.filePath(QStringLiteral("service/tarnwell"));
    QVERIFY(ReleaseFiles::WriteProgram(program, ReleaseFiles::ProbeWithVersion(1, 2, 0, 0)));
    QProcess service;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // This variable puts the probe into service mode; the -service argument is merely recorded in
    // its log.
    environment.insert(QStringLiteral("TARNWELL_PROBE_SERVICE_SERVER"), Server.Address());
    // Base64, because the probe decodes the variable back to the raw key.
    environment.insert(QStringLiteral("TARNWELL_PROBE_PUBLIC_KEY"), QString::fromLatin1(PublicKey.toBase64()));
    service.setProcessEnvironment(environment);
    service.setProcessChannelMode(QProcess::ForwardedChannels);
    service.start(program, {QStringLiteral("-service")});
    QVERIFY(service.waitForFinished(WaitMs));
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.exitCode(), UpdateRestartExitStatus);
    // The file at the old path is now the served one byte for byte, signature included.
    QCOMPARE(TestFiles::Read(program), TestFiles::Read(Server.FilesFolder() + QStringLiteral("/newer")));
    // The downloaded file must also be executable by its owner, or a restart could not run it.
    QCOMPARE(QFileInfo(program).permissions() & QFile::ExeOwner, QFile::ExeOwner);
}

QTEST_GUILESS_MAIN(CProcessRoutineTest)
#include "tst_CProcessRoutine.moc"
