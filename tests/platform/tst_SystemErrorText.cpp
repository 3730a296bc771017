/*
 * Checks that SystemErrorText turns an errno value into a Chinese cause followed by the system's
 * own text in full-width brackets, one table row per code.
 */
#include "platform/SystemErrorText.h"

#include <QTest>

#include <cerrno>
#include <cstring>

class SystemErrorTextTest : public QObject {
    Q_OBJECT

private slots:
    void causeInChineseWithTheSystemsTextInBrackets_data();
    void causeInChineseWithTheSystemsTextInBrackets();
};

void SystemErrorTextTest::causeInChineseWithTheSystemsTextInBrackets_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("cause");
    QTest::newRow("refused") << ECONNREFUSED << QStringLiteral("连接被拒绝");
    QTest::newRow("reset") << ECONNRESET << QStringLiteral("连接被对方重置");
    QTest::newRow("missing") << ENOENT << QStringLiteral("没有那个文件或目录");
    QTest::newRow("denied") << EACCES << QStringLiteral("权限不够");
    QTest::newRow("full") << ENOSPC << QStringLiteral("磁盘空间不足");
    // Here the number itself is part of the expected cause, so 4095 must give "系统错误 4095".
    QTest::newRow("unknown") << 4095 << QStringLiteral("系统错误 4095");
}

void SystemErrorTextTest::causeInChineseWithTheSystemsTextInBrackets()
{
    QFETCH(int, error);
    QFETCH(QString, cause);
    // The bracketed part is computed at run time, since strerror's wording varies with platform
    // and locale.
    QCOMPARE(SystemErrorText(error), cause + QStringLiteral("（%1）").arg(QString::fromLocal8Bit(std::strerror(error))));
}

QTEST_GUILESS_MAIN(SystemErrorTextTest)
#include "tst_SystemErrorText.moc"
