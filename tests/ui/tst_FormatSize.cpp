/*
 * Checks FormatSize from a table of sizes at the borders of its three forms. Exactly 1024 or
 * 1048576 bytes still read in the smaller unit, and one byte more moves to the next.
 */
#include "ui/FormatSize.h"

#include <QTest>

class FormatSizeTest : public QObject {
    Q_OBJECT

private slots:
    void sizesReadAsBytesKilobytesOrTenthsOfMegabytes_data();
    void sizesReadAsBytesKilobytesOrTenthsOfMegabytes();
};

void FormatSizeTest::sizesReadAsBytesKilobytesOrTenthsOfMegabytes_data()
{
    QTest::addColumn<quint64>("size");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << quint64(0) << QStringLiteral("0");
    QTest::newRow("a kilobyte in bytes") << quint64(1024) << QStringLiteral("1024");
    QTest::newRow("one past a kilobyte") << quint64(1025) << QStringLiteral("1K");
    QTest::newRow("a megabyte in kilobytes") << quint64(1'048'576) << QStringLiteral("1024K");
    QTest::newRow("one past a megabyte") << quint64(1'048'577) << QStringLiteral("1.00M");
    // 5000000 / 1048576 is 4.76; the tenth is cut, not rounded, and a fixed 0 follows it.
    QTest::newRow("tenths truncated") << quint64(5'000'000) << QStringLiteral("4.70M");
    // This size needs more than 32 bits.
    QTest::newRow("a DVD image") << quint64(4'700'000'000) << QStringLiteral("4482.20M");
}

void FormatSizeTest::sizesReadAsBytesKilobytesOrTenthsOfMegabytes()
{
    QFETCH(quint64, size);
    QFETCH(QString, text);
    QCOMPARE(FormatSize(size), text);
}

QTEST_MAIN(FormatSizeTest)
#include "tst_FormatSize.moc"
