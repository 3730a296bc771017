/*
 * Checks SdNotify against a real datagram socket: what it sends, what it does with no socket
 * named, and what it journals when sending fails. The environment variable NOTIFY_SOCKET links the
 * two sides, so a test sets it before it makes its SdNotify, and cleanup() clears it afterwards.
 */
#include "service/NotifySocket.h"
#include "service/RecordingJournal.h"
#include "service/SdNotify.h"
#include "service/ServiceText.h"

#include <QTest>

#include <functional>

using Report = std::function<bool(SdNotify&)>;
// Lets QTest carry the callable in a data column, which stores values as QVariant.
Q_DECLARE_METATYPE(Report)

class SdNotifyTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup();

    void reportsReachTheManagersSocket_data();
    void reportsReachTheManagersSocket();
    void withoutASocketNothingIsSentAndNothingFails();
    void aReportThatCannotBeSentIsJournaled();
};

void SdNotifyTest::cleanup()
{
    // The environment belongs to the whole process; a leftover path would reach the test that
    // needs the variable unset.
    qunsetenv("NOTIFY_SOCKET");
}

void SdNotifyTest::reportsReachTheManagersSocket_data()
{
    QTest::addColumn<Report>("report");
    QTest::addColumn<QByteArray>("datagram");

    QTest::newRow("ready") << Report([](SdNotify& n) { return n.Ready(); }) << QByteArray("READY=1");
    QTest::newRow("stopping") << Report([](SdNotify& n) { return n.Stopping(); }) << QByteArray("STOPPING=1");
    QTest::newRow("status") << Report([](SdNotify& n) { return n.Status(QStringLiteral("[0] /pub: 正在同步")); })
                            << QStringLiteral("STATUS=[0] /pub: 正在同步").toUtf8();
    // A line break would start a second assignment that the manager reads as one of its own.
    QTest::newRow("status with line breaks") << Report([](SdNotify& n) { return n.Status(QStringLiteral("a\nREADY=1\r\nb")); })
                                             << QByteArray("STATUS=a READY=1  b");
}

void SdNotifyTest::reportsReachTheManagersSocket()
{
    QFETCH(Report, report);
    QFETCH(QByteArray, datagram);
    NotifySocket socket;
    QVERIFY(socket.IsValid());
    qputenv("NOTIFY_SOCKET", QFile::encodeName(socket.Path()));
    RecordingJournal journal;
    SdNotify notify(&journal);

    QVERIFY(report(notify));
    // Compares the whole list, so a report must arrive as exactly one datagram. In the row with
    // line breaks each break character becomes one space, which is why "\r\n" leaves two before
    // the b.
    QCOMPARE(socket.Read(5000), QList<QByteArray>{datagram});
    QVERIFY(journal.Entries().isEmpty());
}

void SdNotifyTest::withoutASocketNothingIsSentAndNothingFails()
{
    RecordingJournal journal;
    SdNotify notify(&journal);
    // With no manager to tell, a report counts as successful, so callers need no special case.
    QVERIFY(notify.Ready());
    QVERIFY(notify.Status(QStringLiteral("idle")));
    QVERIFY(notify.Stopping());
    QVERIFY(journal.Entries().isEmpty());
}

void SdNotifyTest::aReportThatCannotBeSentIsJournaled()
{
    QTemporaryDir folder;
    // The folder is new and empty, so the variable names a path where no socket exists and the
    // send has to fail.
    qputenv("NOTIFY_SOCKET", QFile::encodeName(folder.filePath(QStringLiteral("nobody-listens"))));
    RecordingJournal journal;
    SdNotify notify(&journal);
    QVERIFY(!notify.Ready());
    // One failed report gives one entry, besides the false result.
    QCOMPARE(journal.Texts(), QStringList{QString::fromUtf8(StatusReportFailedText)});
}

QTEST_GUILESS_MAIN(SdNotifyTest)
#include "tst_SdNotify.moc"
