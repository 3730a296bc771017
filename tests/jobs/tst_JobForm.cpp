/*
 * Fills a JobForm field by field and checks what Check and ToJob make of it, with Qt Test running
 * the rows of each _data slot through the slot of the same name. A row that expects a message ends
 * at Check; a row without one goes on to ToJob. The form is a fresh local in both tests, so no row
 * sees the fields of another.
 */
#include "jobs/JobForm.h"

#include <QTest>

class JobFormTest : public QObject {
    Q_OBJECT

private slots:
    void intervalAndLocationAreChecked_data();
    void intervalAndLocationAreChecked();
    void directoryJobsGetTheirTrailingSeparatorAndFileJobsDoNot_data();
    void directoryJobsGetTheirTrailingSeparatorAndFileJobsDoNot();
};

void JobFormTest::intervalAndLocationAreChecked_data()
{
    QTest::addColumn<QString>("local");
    QTest::addColumn<uint>("hours");
    QTest::addColumn<uint>("minutes");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("seconds");
    QTest::newRow("zero interval") << "/data" << 0u << 0u << QStringLiteral("请配置正确的时间间隔!") << 0;
    QTest::newRow("one minute") << "/data" << 0u << 1u << QString() << 60;
    QTest::newRow("two and a half hours") << "/data" << 2u << 30u << QString() << 9000;
    // Location and interval are both wrong here, so the row fixes the order of the checks: the
    // location is reported first.
    QTest::newRow("empty local location first") << "" << 0u << 0u << QStringLiteral("本地位置为空!") << 0;
    QTest::newRow("relative local location") << "data/in" << 0u << 5u << QStringLiteral("本地位置必须是以 / 开头的完整路径!") << 0;
    // 600,000 hours are 2,160,000,000 seconds, more than the 2,147,483,647 a 32-bit signed int can
    // hold, so the interval has to be refused before it wraps around.
    QTest::newRow("interval beyond 32 bits") << "/data" << 600000u << 0u << QStringLiteral("请配置正确的时间间隔!") << 0;
}

void JobFormTest::intervalAndLocationAreChecked()
{
    QFETCH(QString, local);
    QFETCH(uint, hours);
    QFETCH(uint, minutes);
    QFETCH(QString, message);
    QFETCH(int, seconds);
    JobForm form;
    form.LocalLocation = local;
    form.Hours = hours;
    form.Minutes = minutes;
    QCOMPARE(form.Check(), message);
    // ToJob is tried on forms that Check accepts. With 1000 as the time passed in, two and a half
    // hours give a NextRun of 1000 + 9000 = 10000.
    if (message.isEmpty()) {
        const SyncJob job = form.ToJob(1000);
        QCOMPARE(job.TmInterVal, seconds);
        QCOMPARE(job.NextRun, 1000 + seconds);
        QVERIFY(!job.Enabled);
    }
}

void JobFormTest::directoryJobsGetTheirTrailingSeparatorAndFileJobsDoNot_data()
{
    QTest::addColumn<QString>("local");
    QTest::addColumn<bool>("isFile");
    QTest::addColumn<QString>("stored");
    QTest::newRow("directory") << "/backup/data" << false << "/backup/data/";
    // A separator that is already there is not doubled.
    QTest::newRow("directory with separator") << "/backup/data/" << false << "/backup/data/";
    QTest::newRow("file") << "/backup/f.zip" << true << "/backup/f.zip";
}

void JobFormTest::directoryJobsGetTheirTrailingSeparatorAndFileJobsDoNot()
{
    QFETCH(QString, local);
    QFETCH(bool, isFile);
    QFETCH(QString, stored);
    JobForm form;
    form.LocalLocation = local;
    form.IsFile = isFile;
    QCOMPARE(form.ToJob(0).LocalDir, stored);
    QCOMPARE(form.ToJob(0).IsFile, isFile);
}

QTEST_GUILESS_MAIN(JobFormTest)
#include "tst_JobForm.moc"
