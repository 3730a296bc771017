// The update dialog: its texts and link, the progress bar, its self-close,
// a close by the user, and which ends of a download close it.

#include "ui/CUpdateDlg.h"
#include "update/UpdateTexts.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using Result = DownloadOutcome::Result;
// Lets QTest::addColumn and QFETCH carry download results as values of the data table.
Q_DECLARE_METATYPE(DownloadOutcome::Result)

namespace {

// Returns the first child of the wanted widget class whose accessible name equals name exactly, or
// null. The search covers the whole widget tree below the dialog, so the layout may change freely
// while the accessible names may not.
template <typename Widget>
Widget* Named(const QWidget& dialog, const QString& name)
{
    const QList<Widget*> found = dialog.findChildren<Widget*>();
    for (Widget* widget : found) {
        if (widget->accessibleName() == name)
            return widget;
    }
    return nullptr;
}

// The link label is known by its accessible name, the downloading text, so this finds it once the
// dialog has switched to that text.
QLabel* LinkOf(const QWidget& dialog)
{
    return Named<QLabel>(dialog, UpdateTexts::Downloading());
}

} // namespace

class CUpdateDlgTest : public QObject {
    Q_OBJECT

private slots:
    void opensDownloadingWithTheButtonGreyed();
    void onlyAWebPageBecomesALink_data();
    void onlyAWebPageBecomesALink();
    void progressBarFollowsTheDownload_data();
    void progressBarFollowsTheDownload();
    void closesItselfAfterItsCloseTime();
    void escapeClosesItAsCancelled();
    void theEndOfADownloadClosesItUnlessItBrokeOff_data();
    void theEndOfADownloadClosesItUnlessItBrokeOff();
};

void CUpdateDlgTest::opensDownloadingWithTheButtonGreyed()
{
    // The address is just text for the link here; no test in this class follows it.
    CUpdateDlg dialog(QStringLiteral("http://127.0.0.1:9/news"));
    // With no third argument the close time is 300000 ms, five minutes. The tests that must see
    // the timer fire pass a much shorter one.
    QCOMPARE(dialog.CloseTime(), 300000);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("新版本升级提示"));
    // Before it is shown, the dialog holds the question and an enabled button. Showing it brings
    // the downloading text and greys the button.
    QVERIFY(Named<QLabel>(dialog, QStringLiteral("检测到有新版本,现在开始自动下载并升级吗？")));
    QPushButton* upgrade = Named<QPushButton>(dialog, QStringLiteral("升级"));
    QVERIFY(upgrade);
    QVERIFY(upgrade->isEnabled());
    QVERIFY(Named<QProgressBar>(dialog, QStringLiteral("下载:")));
    // The visible caption is searched by its text, because the accessible name with the same
    // wording belongs to the progress bar, a different widget.
    const QList<QLabel*> labels = dialog.findChildren<QLabel*>();
    QVERIFY(std::any_of(labels.begin(), labels.end(), [](QLabel* label) { return label->text() == QStringLiteral("下载:"); }));

    dialog.show();
    QLabel* link = LinkOf(dialog);
    QVERIFY(link);
    QVERIFY(link->text().contains(QStringLiteral("检测到新版本,正在下载升级，请稍等...")));
    // Retried while events are processed, so the button may turn grey some time after show() has
    // returned.
    QTRY_VERIFY(!upgrade->isEnabled());
    QCOMPARE(link->toolTip(), QStringLiteral("http://127.0.0.1:9/news"));
}

void CUpdateDlgTest::onlyAWebPageBecomesALink_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("link");
    // The ampersand makes the escaping matter: the href must read a=1&amp;b=2, as toHtmlEscaped()
    // gives it.
    QTest::newRow("http") << QStringLiteral("http://127.0.0.1:9/news?a=1&b=2") << true;
    QTest::newRow("https") << QStringLiteral("https://www.bellwick.example/tarnwell/1.3") << true;
    QTest::newRow("a local file") << QStringLiteral("file:///etc/passwd") << false;
    QTest::newRow("a script") << QStringLiteral("javascript:alert(1)") << false;
    // Put into the href unescaped, this text would end the attribute and open a bold tag.
    QTest::newRow("markup") << QStringLiteral("\"><b>x</b>") << false;
    QTest::newRow("none") << QString() << false;
}

void CUpdateDlgTest::onlyAWebPageBecomesALink()
{
    QFETCH(QString, page);
    QFETCH(bool, link);
    CUpdateDlg dialog(page);
    dialog.show();
    QLabel* label = LinkOf(dialog);
    QVERIFY(label);
    // Two things must agree with the expected value: whether the label opens links by itself, and
    // whether its text holds an anchor for the page.
    QCOMPARE(label->openExternalLinks(), link);
    QCOMPARE(label->text().contains(QStringLiteral("<a href=\"%1\">").arg(page.toHtmlEscaped())), link);
    // Whatever the server sent stands as text, never as markup.
    QVERIFY(!label->text().contains(QStringLiteral("<b>")));
}

void CUpdateDlgTest::progressBarFollowsTheDownload_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("maximum");
    QTest::newRow("started") << qint64(0) << qint64(1000) << 0 << 1000;
    QTest::newRow("a quarter") << qint64(250) << qint64(1000) << 250 << 1000;
    QTest::newRow("whole") << qint64(1000) << qint64(1000) << 1000 << 1000;
    // Without a known length the range becomes 0 to 0, which QProgressBar shows as a busy bar.
    QTest::newRow("no length") << qint64(4096) << qint64(0) << 0 << 0;
    // More bytes than announced stop at the maximum, 2000 of 1000 giving 1000.
    QTest::newRow("longer than announced") << qint64(2000) << qint64(1000) << 1000 << 1000;
    // QProgressBar counts in int, so both numbers must be scaled by the same factor. Here 6 GiB
    // and 3 GiB are divided by four, to 0x60000000 and 0x30000000, and the bar still stands at
    // half.
    QTest::newRow("past 2 GiB") << qint64(3) * 1024 * 1024 * 1024 << qint64(6) * 1024 * 1024 * 1024 << 0x30000000 << 0x60000000;
}

void CUpdateDlgTest::progressBarFollowsTheDownload()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(int, value);
    QFETCH(int, maximum);
    CUpdateDlg dialog(QStringLiteral("http://127.0.0.1:9/news"));
    dialog.show();
    dialog.ShowProgress(received, total);
    QProgressBar* bar = Named<QProgressBar>(dialog, QStringLiteral("下载:"));
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), maximum);
    QCOMPARE(bar->value(), value);
}

void CUpdateDlgTest::closesItselfAfterItsCloseTime()
{
    // 200 ms lets the timer fire well within the time QTRY_COMPARE waits.
    CUpdateDlg dialog(QStringLiteral("http://127.0.0.1:9/news"), nullptr, 200);
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
}

void CUpdateDlgTest::escapeClosesItAsCancelled()
{
    // The default close time of five minutes rules out the timer as the cause of the close.
    CUpdateDlg dialog(QStringLiteral("http://127.0.0.1:9/news"));
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClick(&dialog, Qt::Key_Escape);
    // keyClick() delivers the key before it returns, so the signal is compared without a retry.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
}

// Of the eight results listed, the two where reading or writing broke off leave the dialog open.
void CUpdateDlgTest::theEndOfADownloadClosesItUnlessItBrokeOff_data()
{
    QTest::addColumn<Result>("outcome");
    QTest::addColumn<bool>("closes");
    QTest::newRow("launched") << Result::Launched << true;
    QTest::newRow("not opened") << Result::NotOpened << true;
    QTest::newRow("incomplete") << Result::Incomplete << true;
    QTest::newRow("not newer") << Result::NotNewer << true;
    QTest::newRow("not verified") << Result::NotVerified << true;
    QTest::newRow("launch failed") << Result::LaunchFailed << true;
    QTest::newRow("read failed") << Result::ReadFailed << false;
    QTest::newRow("write failed") << Result::WriteFailed << false;
}

void CUpdateDlgTest::theEndOfADownloadClosesItUnlessItBrokeOff()
{
    QFETCH(Result, outcome);
    QFETCH(bool, closes);
    // 300 ms suits both branches: the 500 ms wait below outlasts it, and a dialog left open closes
    // soon.
    CUpdateDlg dialog(QStringLiteral("http://127.0.0.1:9/news"), nullptr, 300);
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    dialog.DownloadEnded({outcome, 0, {}});
    if (closes) {
        // DownloadEnded() closes the dialog before it returns, so one signal is already there.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
        // Its close timer stopped with it.
        QTest::qWait(500);
        // A timer still running would have fired by now and added a second signal.
        QCOMPARE(finished.size(), 1);
        return;
    }
    QVERIFY(dialog.isVisible());
    // The label still goes by the downloading text after the break.
    QVERIFY(LinkOf(dialog));
    // Left open, it still closes itself in time.
    QTRY_COMPARE(finished.size(), 1);
    // Rejected marks the timer's close; the end of a download gives Accepted.
    QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Rejected));
}

QTEST_MAIN(CUpdateDlgTest)
#include "tst_CUpdateDlg.moc"
