#include "platform/LocalPath.h"
#include "support/ReceivedCommands.h"
#include "support/SyncTestBench.h"
#include "worker/JobRunner.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

// The speed limit of a run, shared by its connections, against the real
// server: the rate over a few seconds, no burst, the rate the window is told,
// and a stop in the middle of a slow transfer.
class SpeedLimitTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void runMovesAtTheLimitOverAllItsConnections_data();
    void runMovesAtTheLimitOverAllItsConnections();
    void jobLimitComesBeforeTheSetting();
    void stopEndsASlowTransfer();

private:
    std::unique_ptr<SyncTestBench> Bench;
};

namespace {

constexpr qint64 LimitKib = 256;
constexpr qint64 Limit = LimitKib * 1024;

// Every progress report of a run with the moment it came, and the rates the run told.
class RateProbe : public RunEvents {
public:
    RateProbe() { Clock.start(); }

    void StatusPosted(int slot, const QString& text) override
    {
        Q_UNUSED(slot);
        if (OnStatus)
            OnStatus(text);
    }
    void TransferProgress(int slot, const QString& name, qint64 done, qint64 total) override
    {
        Q_UNUSED(slot);
        Q_UNUSED(total);
        QMutexLocker locker(&Lock);
        const qint64 before = Done.value(name);
        Done.insert(name, done);
        Total += done - before;
        Samples.append({Clock.nsecsElapsed(), Total});
        locker.unlock();
        if (OnProgress)
            OnProgress();
    }
    void TransferRate(int slot, qint64 bytesPerSecond) override
    {
        Q_UNUSED(slot);
        QMutexLocker locker(&Lock);
        Rates.append(bytesPerSecond);
    }

    // Bytes a second between the first and the last report.
    double AverageRate() const
    {
        QMutexLocker locker(&Lock);
        if (Samples.size() < 2)
            return 0;
        const double seconds = double(Samples.last().first - Samples.first().first) / 1e9;
        return double(Samples.last().second - Samples.first().second) / seconds;
    }
    // The most bytes moved within any span of this many seconds.
    qint64 MostWithin(double seconds) const
    {
        QMutexLocker locker(&Lock);
        qint64 most = 0;
        qsizetype from = 0;
        for (qsizetype to = 0; to < Samples.size(); ++to) {
            while (double(Samples[to].first - Samples[from].first) / 1e9 > seconds)
                ++from;
            most = std::max(most, Samples[to].second - (from > 0 ? Samples[from - 1].second : 0));
        }
        return most;
    }
    QList<qint64> ToldRates() const
    {
        QMutexLocker locker(&Lock);
        return Rates;
    }

    std::function<void(const QString&)> OnStatus;
    std::function<void()> OnProgress;

private:
    mutable QMutex Lock;
    QElapsedTimer Clock;
    QHash<QString, qint64> Done;
    qint64 Total = 0;
    QList<std::pair<qint64, qint64>> Samples;
    QList<qint64> Rates;
};

} // namespace

void SpeedLimitTest::init()
{
    Bench = std::make_unique<SyncTestBench>();
    QVERIFY(Bench->IsValid());
}

void SpeedLimitTest::runMovesAtTheLimitOverAllItsConnections_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<int>("connections");
    for (const bool upload : {false, true}) {
        for (const int connections : {1, 4}) {
            const QByteArray name = QByteArray(upload ? "upload" : "download") + " over " + QByteArray::number(connections);
            QTest::newRow(name.constData()) << upload << connections;
        }
    }
}

void SpeedLimitTest::runMovesAtTheLimitOverAllItsConnections()
{
    QFETCH(bool, upload);
    QFETCH(int, connections);
    // Three seconds at the limit, in eight files so that every connection has some.
    const QString source = upload ? Bench->LocalPath(QStringLiteral("tree")) : Bench->RemotePath(QStringLiteral("tree"));
    for (int i = 0; i < 8; ++i)
        QVERIFY(TestFiles::Write(JoinLocal(source, QStringLiteral("f%1.bin").arg(i)), TestFiles::Pattern(3 * Limit / 8)));
    QVERIFY(QDir().mkpath(Bench->RemotePath(QStringLiteral("tree"))));
    QVERIFY(Bench->StartServer());
    Bench->Settings.TransferConnections = connections;
    Bench->Settings.SpeedLimit = QString::number(LimitKib);
    const int slot = Bench->AddJob(Bench->MakeJob(upload, QStringLiteral("/tree"), Bench->LocalPath(QStringLiteral("tree"))));

    RateProbe probe;
    const std::optional<RunOutcome> outcome = JobRunner(Bench->Table, Bench->Engine, Bench->SettingsSource(), &probe).RunNow(slot, CancelToken::Create(), false);
    QVERIFY(outcome && outcome->Succeeded());
    QCOMPARE(outcome->SyncedCount, 8);
    const double rate = probe.AverageRate();
    qInfo("%.0f bytes/s against a limit of %lld", rate, Limit);
    QVERIFY2(rate > Limit * 0.85 && rate < Limit * 1.15, qPrintable(QStringLiteral("%1 bytes/s against %2").arg(rate).arg(Limit)));
    // Smooth: no second carries much more than its share, as a bucket a
    // second deep would (a second's worth at once, then the next second's).
    const qint64 most = probe.MostWithin(1.0);
    QVERIFY2(most < Limit * 1.5, qPrintable(QStringLiteral("%1 bytes within a second").arg(most)));
    if (connections > 1) {
        const QSet<QString> moving
            = ReceivedCommands::ConnectionsSending(Bench->Server.ReceivedCommands(), upload ? QStringLiteral("STOR") : QStringLiteral("RETR"));
        QVERIFY2(moving.size() > 1, "the files went over one connection only");
    }
    // The window is told the rate of the whole run about once a second.
    const QList<qint64> told = probe.ToldRates();
    QVERIFY2(told.size() >= 2, qPrintable(QString::number(told.size())));
    for (const qint64 each : told)
        QVERIFY2(each < Limit * 1.15, qPrintable(QString::number(each)));
    QVERIFY2(told.last() > Limit * 0.85, qPrintable(QString::number(told.last())));
}

void SpeedLimitTest::jobLimitComesBeforeTheSetting()
{
    const QString remote = Bench->RemotePath(QStringLiteral("tree"));
    QVERIFY(TestFiles::Write(JoinLocal(remote, QStringLiteral("one.bin")), TestFiles::Pattern(2 * Limit)));
    QVERIFY(Bench->StartServer());
    // The setting alone would take three times as long; the job's own limit is off.
    Bench->Settings.SpeedLimit = QString::number(LimitKib / 3);
    SyncJob job = Bench->MakeJob(false, QStringLiteral("/tree"), Bench->LocalPath(QStringLiteral("tree")));
    job.SpeedLimit = QString::number(LimitKib);
    const int slot = Bench->AddJob(job);

    RateProbe probe;
    const std::optional<RunOutcome> outcome = JobRunner(Bench->Table, Bench->Engine, Bench->SettingsSource(), &probe).RunNow(slot, CancelToken::Create(), false);
    QVERIFY(outcome && outcome->Succeeded());
    const double rate = probe.AverageRate();
    QVERIFY2(rate > Limit * 0.85 && rate < Limit * 1.15, qPrintable(QStringLiteral("%1 bytes/s against %2").arg(rate).arg(Limit)));
}

void SpeedLimitTest::stopEndsASlowTransfer()
{
    // At 1 KiB/s this file would take well over an hour.
    QVERIFY(TestFiles::Write(Bench->RemotePath(QStringLiteral("tree/big.bin")), TestFiles::Pattern(4 * 1024 * 1024)));
    QVERIFY(Bench->StartServer());
    Bench->Settings.SpeedLimit = QStringLiteral("1");
    const int slot = Bench->AddJob(Bench->MakeJob(false, QStringLiteral("/tree"), Bench->LocalPath(QStringLiteral("tree"))));

    const CancelTokenPtr cancel = CancelToken::Create();
    RateProbe probe;
    // Stopped while the limit holds the fetch back.
    probe.OnProgress = [&cancel] { cancel->Cancel(); };
    const std::optional<RunOutcome> outcome = JobRunner(Bench->Table, Bench->Engine, Bench->SettingsSource(), &probe).RunNow(slot, cancel, false);
    QVERIFY(outcome);
    QCOMPARE(outcome->Kind, RunOutcomeKind::Stopped);
    QVERIFY(!QFileInfo::exists(Bench->LocalPath(QStringLiteral("tree/big.bin"))));
}

QTEST_GUILESS_MAIN(SpeedLimitTest)
#include "tst_SpeedLimit.moc"
