// The replacing window: its text, a real replacement of a program file that
// puts the new one in its place and starts it there, and a folder that
// cannot be written, which is said so and left alone.

#include "ModalAnswerer.h"
#include "ProbeLog.h"
#include "ReadOnlyFolder.h"
#include "ReleaseFiles.h"
#include "support/TestFiles.h"
#include "ui/CReplaceDlg.h"
#include "update/CSelfUpdater.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int PollMs = 50;
constexpr int ProcessWaitMs = 30000;

} // namespace

// The tests run one after another on the same probe log, while each has its own target and
// download folder. CSelfUpdater is given the switches first and the dialog then works with it, so
// ParseUpdateSwitches has to come before the window is made.
class CReplaceDlgTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void showsOnlyItsTextWithoutATitleBar();
    void replacesTheOldProgramAndStartsItThere();
    void aFolderThatCannotBeWrittenIsSaidAndLeftAsItWas();

private:
    QList<QJsonObject> StartsAt(const QString& program) const;

    QTemporaryDir Work;
    QString Log;
    QString Target;
    QString NewProgram;
    QByteArray OldBytes;
    QByteArray NewBytes;
};

void CReplaceDlgTest::initTestCase()
{
    QVERIFY(Work.isValid());
    Log = Work.filePath(QStringLiteral("probe.log"));
    // Programs started later inherit this variable and so learn where to write the log that
    // ProbeLog reads.
    qputenv("TARNWELL_PROBE_LOG", QFile::encodeName(Log));
    OldBytes = ReleaseFiles::ProbeWithVersion(1, 2, 0, 0);
    // The two versions make the files differ in content, so comparing bytes tells whether the old
    // or the new program is in place.
    NewBytes = ReleaseFiles::ProbeWithVersion(9, 1, 0, 0);
    QVERIFY(!OldBytes.isEmpty());
}

void CReplaceDlgTest::init()
{
    // Log entries and the process id of an earlier test must not count in this one.
    QFile::remove(Log);
    qunsetenv("TARNWELL_OLD_PID");
    // The name of the running test becomes part of both paths, for example
    // opt/showsOnlyItsTextWithoutATitleBar/tarnwell, so no test meets a program another has
    // replaced.
    const QString name = QLatin1String(QTest::currentTestFunction());
    Target = Work.filePath(QStringLiteral("opt/%1/tarnwell").arg(name));
    NewProgram = Work.filePath(QStringLiteral("download/%1/UpFile3.EXE").arg(name));
    QVERIFY(ReleaseFiles::WriteProgram(Target, OldBytes));
    QVERIFY(ReleaseFiles::WriteProgram(NewProgram, NewBytes));
}

QList<QJsonObject> CReplaceDlgTest::StartsAt(const QString& program) const
{
    QList<QJsonObject> starts;
    for (const QJsonObject& entry : ProbeLog::Read(Log)) {
        if (entry.value(QStringLiteral("program")).toString() == program)
            starts.append(entry);
    }
    return starts;
}

void CReplaceDlgTest::showsOnlyItsTextWithoutATitleBar()
{
    CSelfUpdater updater(NewProgram);
    QCOMPARE(updater.ParseUpdateSwitches({NewProgram, QStringLiteral("-u"), Target}), CSelfUpdater::ReplaceMode);
    // A poll interval of a minute, and the window is never run: only its looks are examined and
    // the replacement does not begin.
    CReplaceDlg window(updater, 60000);
    QVERIFY(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    const QList<QLabel*> labels = window.findChildren<QLabel*>();
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels.at(0)->text(), QStringLiteral("正在升级软件版本..."));
    QCOMPARE(labels.at(0)->accessibleName(), labels.at(0)->text());
}

void CReplaceDlgTest::replacesTheOldProgramAndStartsItThere()
{
    // No old process was handed over (the waiting is the updater's, tested with it): the first poll goes on.
    CSelfUpdater updater(NewProgram);
    QCOMPARE(updater.ParseUpdateSwitches({NewProgram, QStringLiteral("-u"), Target}), CSelfUpdater::ReplaceMode);
    CReplaceDlg window(updater, PollMs);
    QCOMPARE(window.exec(), int(QDialog::Accepted));

    QVERIFY(window.Outcome().Replaced());
    QCOMPARE(TestFiles::Read(Target), NewBytes);
    // The program starts as a process of its own and may write its entry after the dialog has
    // closed, so the log is waited for, up to 30 seconds.
    const QJsonObject started = ProbeLog::WaitFor(Log, QStringLiteral("program"), ProcessWaitMs);
    QCOMPARE(started.value(QStringLiteral("program")).toString(), Target);
    // The new program is started without arguments; the -u switch belongs to the replacing run
    // only.
    QCOMPARE(started.value(QStringLiteral("args")).toArray().size(), 0);
}

void CReplaceDlgTest::aFolderThatCannotBeWrittenIsSaidAndLeftAsItWas()
{
    const ReadOnlyFolder locked(QFileInfo(Target).path());
    if (!locked.IsReadOnly())
        QSKIP("the folder cannot be made read-only for this account");
    CSelfUpdater updater(NewProgram);
    QCOMPARE(updater.ParseUpdateSwitches({NewProgram, QStringLiteral("-u"), Target}), CSelfUpdater::ReplaceMode);
    CReplaceDlg window(updater, PollMs);
    // Needed before exec, since the failure message comes up while the dialog is running.
    ModalAnswerer answerer;
    QCOMPARE(window.exec(), int(QDialog::Rejected));

    QCOMPARE(window.Outcome().Outcome, ReplaceOutcome::Result::FolderNotWritable);
    QCOMPARE(answerer.Texts(), QStringList{CReplaceDlg::FailureText(Target, window.Outcome())});
    QVERIFY(answerer.Texts().at(0).contains(QFileInfo(Target).path()));
    QVERIFY(!window.Outcome().Reason.isEmpty());
    QCOMPARE(TestFiles::Read(Target), OldBytes);
    // Hidden files are listed too, so a temporary or backup copy left beside the program would be
    // noticed.
    QCOMPARE(QDir(QFileInfo(Target).path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("tarnwell")});
    QCOMPARE(StartsAt(Target).size(), 0);
}

QTEST_MAIN(CReplaceDlgTest)
#include "tst_CReplaceDlg.moc"
