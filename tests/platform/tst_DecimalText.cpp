/*
 * Checks that ReadDecimal reads the start of a text as a qint64 the way strtoll does in base 10:
 * leading blanks and one sign are taken, digits are read up to the first other character, and a
 * number out of range ends at the nearest limit. Each row goes through both the UTF-16 and the
 * byte overload, which must agree.
 */
#include "platform/DecimalText.h"

#include <QTest>

#include <limits>

class DecimalTextTest : public QObject {
    Q_OBJECT

private slots:
    void readsLikeTheCLibrary_data();
    void readsLikeTheCLibrary();
};

void DecimalTextTest::readsLikeTheCLibrary_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("plain") << "21" << qint64(21);
    QTest::newRow("leading blanks and tab") << " \t 70000" << qint64(70000);
    QTest::newRow("plus sign") << "+5" << qint64(5);
    QTest::newRow("minus sign") << "-12" << qint64(-12);
    QTest::newRow("stops at first non-digit") << "3600s" << qint64(3600);
    QTest::newRow("no digits") << "abc" << qint64(0);
    QTest::newRow("sign alone") << "-" << qint64(0);
    QTest::newRow("two signs") << "--1" << qint64(0);
    QTest::newRow("empty") << "" << qint64(0);
    QTest::newRow("line breaks skipped") << "\r\n  42 x" << qint64(42);
    QTest::newRow("beyond 32 bits") << "5000000000" << qint64(5000000000LL);
    QTest::newRow("largest") << "9223372036854775807" << std::numeric_limits<qint64>::max();
    // The magnitude here is one more than the largest qint64, so a reader that builds the positive
    // number first and negates it last would overflow on this row.
    QTest::newRow("smallest") << "-9223372036854775808" << std::numeric_limits<qint64>::min();
    QTest::newRow("saturates upward") << "99999999999999999999999" << std::numeric_limits<qint64>::max();
    QTest::newRow("saturates downward") << "-99999999999999999999999" << std::numeric_limits<qint64>::min();
}

void DecimalTextTest::readsLikeTheCLibrary()
{
    QFETCH(QString, text);
    QFETCH(qint64, expected);
    QCOMPARE(ReadDecimal(QStringView(text)), expected);
    QCOMPARE(ReadDecimal(QByteArrayView(text.toLatin1())), expected);
}

QTEST_GUILESS_MAIN(DecimalTextTest)
#include "tst_DecimalText.moc"
