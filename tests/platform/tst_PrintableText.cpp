#include "platform/PrintableText.h"

#include <QTest>

class PrintableTextTest : public QObject {
    Q_OBJECT

private slots:
    void controlCharactersBecomeVisibleEscapes_data();
    void controlCharactersBecomeVisibleEscapes();
};

void PrintableTextTest::controlCharactersBecomeVisibleEscapes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain text and Chinese stay") << QStringLiteral("report 报告.txt") << QStringLiteral("report 报告.txt");
    QTest::newRow("terminal escape sequence") << QStringLiteral("\x1b]0;owned\x07name") << QStringLiteral("\\x1b]0;owned\\x07name");
    QTest::newRow("line ends and tab") << QStringLiteral("a\r\nb\tc") << QStringLiteral("a\\r\\nb\\tc");
    QTest::newRow("NUL and DEL") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b\x7f"))
                                 << QStringLiteral("a\\x00b\\x7f");
    QTest::newRow("C1 controls") << QString(QChar(0x9b) + QStringLiteral("31m") + QChar(0x85))
                                 << QStringLiteral("\\u009b31m\\u0085");
    QTest::newRow("backslash is doubled") << QStringLiteral("C:\\x1b") << QStringLiteral("C:\\\\x1b");
    // U+00A0 directly follows U+009F, the last C1 character, so this row pins the upper end of the
    // escaped range.
    QTest::newRow("first printable after the C1 range") << QString(QChar(0xa0)) << QString(QChar(0xa0));
}

void PrintableTextTest::controlCharactersBecomeVisibleEscapes()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(EscapeControls(text), shown);
}

QTEST_GUILESS_MAIN(PrintableTextTest)
#include "tst_PrintableText.moc"
