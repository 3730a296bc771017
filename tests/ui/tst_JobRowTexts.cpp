/*
 * Checks the texts that JobRowTexts derives from a SyncJob: the next-run cell, the toggle item of
 * the menu and the direction. The functions take the job, and the time where they need it, as
 * arguments, so no table, model or clock is involved. The two data tables concentrate on the
 * limits between one wording and the next.
 */
#include "ui/JobRowTexts.h"

#include <QTest>

class JobRowTextsTest : public QObject {
    Q_OBJECT

private slots:
    void nextRunCellFollowsTheSchedule_data();
    void nextRunCellFollowsTheSchedule();
    void toggleItemReadsSuspendUnlessTheJobIsNotEnabled_data();
    void toggleItemReadsSuspendUnlessTheJobIsNotEnabled();
    void directionText();
};

void JobRowTextsTest::nextRunCellFollowsTheSchedule_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<qint64>("left");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("text");
    // Hours begin only above 3600: 3601 gives 1小时0分 and drops the odd second, while 3600 is still
    // 60分0秒. Minutes likewise begin above 60.
    QTest::newRow("3601 s") << true << qint64(3601) << false << "1小时0分";
    QTest::newRow("3600 s") << true << qint64(3600) << false << "60分0秒";
    QTest::newRow("61 s") << true << qint64(61) << false << "1分1秒";
    QTest::newRow("60 s") << true << qint64(60) << false << "60秒";
    QTest::newRow("1 s") << true << qint64(1) << false << "1秒";
    QTest::newRow("0 s") << true << qint64(0) << false << "就绪...";
    QTest::newRow("overdue") << true << qint64(-500) << false << "就绪...";
    // 90061 is 25 * 3600 + 61, so hours run on past 24 and the last second is dropped.
    QTest::newRow("a day and more") << true << qint64(90061) << false << "25小时1分";
    QTest::newRow("running") << true << qint64(0) << true << "正在同步";
    QTest::newRow("not enabled, waiting") << false << qint64(120) << false << "未启用";
    // Not being enabled outweighs a next run of 0, which would otherwise read as running.
    QTest::newRow("not enabled, next run 0") << false << qint64(0) << true << "未启用";
}

void JobRowTextsTest::nextRunCellFollowsTheSchedule()
{
    QFETCH(bool, enabled);
    QFETCH(qint64, left);
    QFETCH(bool, running);
    QFETCH(QString, text);
    const qint64 now = 1'700'000'000;
    SyncJob job;
    job.Port = 21;
    job.Enabled = enabled;
    // A NextRun of 0 marks a running job. A job due right now has NextRun equal to now instead,
    // which is why 0 seconds left reads 就绪... and not 正在同步.
    job.NextRun = running ? 0 : now + left;
    QCOMPARE(JobRowTexts::NextRunText(job, now), text);
}

void JobRowTextsTest::toggleItemReadsSuspendUnlessTheJobIsNotEnabled_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<qint64>("nextRun");
    QTest::addColumn<QString>("item");
    QTest::newRow("not enabled") << false << qint64(1'700'000'061) << "启用任务";
    // The item follows Enabled alone; a running job that is not enabled still offers 启用任务.
    QTest::newRow("not enabled, left running") << false << qint64(0) << "启用任务";
    QTest::newRow("waiting") << true << qint64(1'700'000'061) << "挂起任务";
    QTest::newRow("running") << true << qint64(0) << "挂起任务";
}

void JobRowTextsTest::toggleItemReadsSuspendUnlessTheJobIsNotEnabled()
{
    QFETCH(bool, enabled);
    QFETCH(qint64, nextRun);
    QFETCH(QString, item);
    SyncJob job;
    job.Port = 21;
    job.Enabled = enabled;
    job.NextRun = nextRun;
    QCOMPARE(JobRowTexts::ToggleMenuText(job), item);
}

void JobRowTextsTest::directionText()
{
    SyncJob job;
    QCOMPARE(JobRowTexts::DirectionText(job), QStringLiteral("下载同步"));
    job.Action = true;
    QCOMPARE(JobRowTexts::DirectionText(job), QStringLiteral("上传同步"));
}

// No application object is created, which suffices as long as these tests touch no widgets.
QTEST_APPLESS_MAIN(JobRowTextsTest)
#include "tst_JobRowTexts.moc"
