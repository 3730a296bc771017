/*
 * Loads Qt's Chinese translation into the application and checks that a message box's standard
 * buttons then carry Chinese labels. Where the translation file is not installed, the test is
 * skipped.
 */
#include "ui/QtChineseTexts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTest>

// Qt's own buttons and dialogs speak the program's language.
class QtChineseTextsTest : public QObject {
    Q_OBJECT

private slots:
    void standardButtonsAreChinese();
};

void QtChineseTextsTest::standardButtonsAreChinese()
{
    const QString file = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_zh_CN.qm");
    if (!QFileInfo::exists(file))
        QSKIP("Qt's Chinese texts (qt6-translations-l10n) are not installed");
    // Comes before the box is built, so that its buttons take their labels from the translation.
    QVERIFY(LoadQtChineseTexts(qApp));
    QMessageBox box(QMessageBox::Question, QStringLiteral("Tarnwell"), QStringLiteral("?"),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
    const QStringList english {QStringLiteral("&Yes"), QStringLiteral("&No"), QStringLiteral("OK"), QStringLiteral("Cancel")};
    for (QAbstractButton* button : box.buttons()) {
        QVERIFY2(!english.contains(button->text()), qPrintable(button->text()));
        // The range is that of the common CJK ideographs, so an empty label fails here though it
        // passes the check above.
        QVERIFY2(button->text().contains(QRegularExpression(QStringLiteral("[\\x{4e00}-\\x{9fff}]"))), qPrintable(button->text()));
    }
}

QTEST_MAIN(QtChineseTextsTest)
#include "tst_QtChineseTexts.moc"
