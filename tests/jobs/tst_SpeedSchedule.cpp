/*
 * Checks how a speed limit text, either one figure or a daily timetable, is parsed and which limit
 * holds at a given time. Parsing yields a schedule or an error text; the schedule is then asked
 * for the KiB per second at a time of day, where 0 means no limit.
 */
#include "jobs/SpeedSchedule.h"

#include <QTest>

class SpeedScheduleTest : public QObject {
    Q_OBJECT

private slots:
    void limitInForceAtATimeOfDay_data();
    void limitInForceAtATimeOfDay();
    void unsoundLimitsAreRefusedWithTheText_data();
    void unsoundLimitsAreRefusedWithTheText();
};

void SpeedScheduleTest::limitInForceAtATimeOfDay_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<qint64>("kib");
    // 512 from 08:00 until 18:00, and no limit from then until 08:00 the next day.
    const QString day = QStringLiteral("08:00,512 18:00,off");
    QTest::newRow("empty: none") << "" << QTime(12, 0) << qint64(0);
    QTest::newRow("zero: none") << "0" << QTime(12, 0) << qint64(0);
    QTest::newRow("off: none") << "OFF" << QTime(12, 0) << qint64(0);
    QTest::newRow("one figure all day") << " 256 " << QTime(3, 0) << qint64(256);
    QTest::newRow("from the step's minute") << day << QTime(8, 0) << qint64(512);
    QTest::newRow("until the next step") << day << QTime(17, 59, 59) << qint64(512);
    QTest::newRow("the next step") << day << QTime(18, 0) << qint64(0);
    // The timetable wraps round midnight: 07:59 comes before the first step, so the 18:00 step of
    // the evening before still holds.
    QTest::newRow("before the first step, the last one's") << "08:00,512 18:00,64" << QTime(7, 59) << qint64(64);
    // The later step is written first and the hour has one digit, yet 09:00 must find the 08:00
    // step.
    QTest::newRow("steps in any order") << "18:00,64 8:00,512" << QTime(9, 0) << qint64(512);
}

void SpeedScheduleTest::limitInForceAtATimeOfDay()
{
    QFETCH(QString, text);
    QFETCH(QTime, time);
    QFETCH(qint64, kib);
    QString error;
    const std::optional<SpeedSchedule> schedule = SpeedSchedule::Parse(text, &error);
    QVERIFY2(schedule, qPrintable(error));
    QCOMPARE(schedule->KibPerSecondAt(time), kib);
    // A timetable with a limit in any step is no unlimited one, even where a step is off.
    QCOMPARE(schedule->IsUnlimited(), kib == 0 && !text.contains(u','));
}

void SpeedScheduleTest::unsoundLimitsAreRefusedWithTheText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("negative") << "-5";
    QTest::newRow("unit") << "512k";
    QTest::newRow("hour past the day") << "24:00,5";
    QTest::newRow("minute past the hour") << "08:60,5";
    QTest::newRow("no rate") << "08:00";
    // Two rates for one minute would leave the limit undecided.
    QTest::newRow("same time twice") << "08:00,5 08:00,6";
    QTest::newRow("too large") << "99999999999";
}

void SpeedScheduleTest::unsoundLimitsAreRefusedWithTheText()
{
    QFETCH(QString, text);
    // The refusal must quote the input whole, even if one step is at fault.
    QVERIFY(SpeedSchedule::Check(text).contains(QStringLiteral("“") + text + QStringLiteral("”")));
}

QTEST_GUILESS_MAIN(SpeedScheduleTest)
#include "tst_SpeedSchedule.moc"
