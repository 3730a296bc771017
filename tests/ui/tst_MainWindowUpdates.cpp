// The main window's update: the silent check when it opens, the check the
// user asks for with its messages, the update dialog fed from the update
// thread, and the exit when the new program has started.

#include "ModalAnswerer.h"
#include "ProbeLog.h"
#include "ReleaseFiles.h"
#include "UpdateTestServer.h"
#include "ui/CMainDlg.h"
#include "ui/CUpdateDlg.h"
#include "ui/CommandIds.h"
#include "ui/WindowUpdates.h"
#include "update/UpdateTexts.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QProgressBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <unistd.h>

namespace {

// An upper limit for the waits; they end as soon as their condition holds.
constexpr int WaitMs = 30000;

// Builds the server's answer to a check. {base} is passed on as it stands, and file is appended to
// the download address unchanged, so it may carry a query, as in newer?mode=short.
QString Answer(const QString& version, const QString& file)
{
    return QStringLiteral("<?xml version=\"1.0\"?><root><version>") + version
        + QStringLiteral("</version><update>{base}/news</update><UpdateFile>{base}/files/") + file
        + QStringLiteral("</UpdateFile></root>");
}

// Notes every update dialog that is shown and how it ended. The window takes
// the update thread's news in one pass, so a dialog can open and close
// between two looks at the window; the notes keep what polling would miss.
class UpdateDialogWatch : public QObject {
public:
    // A filter on the application sees the events of all objects in its thread, so a dialog need
    // not be known before it appears.
    UpdateDialogWatch() { qApp->installEventFilter(this); }
    ~UpdateDialogWatch() override { qApp->removeEventFilter(this); }

    int Shown() const { return ShownCount; }
    QList<int> Results() const { return Ended; }

protected:
    // Counts a dialog at its first Show event and connects to its end there, before it can finish.
    // Returning false passes every event on, so watching changes nothing.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* dialog = qobject_cast<CUpdateDlg*>(watched);
        if (dialog && event->type() == QEvent::Show && !Seen.contains(dialog)) {
            Seen.append(dialog);
            ++ShownCount;
            connect(dialog, &QDialog::finished, this, [this](int result) { Ended.append(result); });
        }
        return false;
    }

private:
    // A QPointer turns null when its dialog is deleted, so a later dialog at the same address is
    // still counted as new.
    QList<QPointer<CUpdateDlg>> Seen;
    int ShownCount = 0;
    QList<int> Ended;
};

} // namespace

class MainWindowUpdatesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void theSilentCheckShowsNothingAndTheUsersCheckSaysUpToDate();
    void aUsersCheckThatGetsNoAnswerSaysWhy();
    void aNewerSignedVersionStartsAndTheWindowExits();
    void aFileSignedWithAnotherKeyChangesNothing();
    void aBrokenDownloadLeavesTheDialogOpenWithItsProgress();

private:
    void OpenWindow();
    QStringList CheckKinds() const;
    QList<QJsonObject> Gets() const;

    UpdateTestServer Server;
    QTemporaryDir Work;
    QString Log;
    // Size of the signed program on the server, which the progress bar is measured against.
    qsizetype FileSize = 0;
    qsizetype Seen = 0; // requests of the tests before
    std::unique_ptr<QTemporaryDir> Folder;
    std::unique_ptr<CMainDlg> Window;
};

// Runs once before the tests. The settings path and the environment are set first, because the
// settings written at the end, the windows and the programs they start all depend on them.
void MainWindowUpdatesTest::initTestCase()
{
    QVERIFY(Work.isValid());
    QVERIFY2(Server.Start(), qPrintable(Server.ErrorText()));
    // Sends the user-scope INI settings into the work folder, so the test neither reads nor
    // changes those of the person running it.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Work.filePath(QStringLiteral("config")));
    // Temporary folders made from here on, such as the one in init(), land inside the work folder.
    qputenv("TMPDIR", QFile::encodeName(Work.path()));
    Log = Work.filePath(QStringLiteral("probe.log"));
    // Programs started by this process inherit the variable and with it the place of the log.
    qputenv("TARNWELL_PROBE_LOG", QFile::encodeName(Log));

    const QString key = Work.filePath(QStringLiteral("publisher.pem"));
    const QByteArray publicKey = ReleaseFiles::MakeKey(key);
    QCOMPARE(publicKey.size(), 32);
    const QString otherKey = Work.filePath(QStringLiteral("other.pem"));
    QCOMPARE(ReleaseFiles::MakeKey(otherKey).size(), 32);
    // Both files hold the same program with the same version and differ in the signing key alone,
    // so a refusal of the second one must come from its signature.
    const QByteArray newer = ReleaseFiles::ProbeWithVersion(9, 0, 0, 0);
    QVERIFY(ReleaseFiles::WriteProgram(Server.FilesFolder() + QStringLiteral("/newer"), newer, key));
    QVERIFY(ReleaseFiles::WriteProgram(Server.FilesFolder() + QStringLiteral("/tampered"), newer, otherKey));
    // Measured after signing, as this is the file that gets downloaded.
    FileSize = QFile(Server.FilesFolder() + QStringLiteral("/newer")).size();

    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Bellwick Inc"), QStringLiteral("tarnwell"));
    settings.setValue(QStringLiteral("Settings/UpdateServer"), Server.Address());
    // Only the first key's public half is made known to the window; a file signed with the other
    // key cannot be verified.
    settings.setValue(QStringLiteral("Settings/UpdatePublicKey"), QString::fromLatin1(publicKey.toBase64()));
    settings.setValue(QStringLiteral("Settings/UpdateTimeout"), 10);
}

// Removing the log makes each entry in it belong to the current test. The server lives through all
// tests, so the number of its requests so far is noted and skipped later.
void MainWindowUpdatesTest::init()
{
    QFile::remove(Log);
    Seen = Server.Requests().size();
    Folder = std::make_unique<QTemporaryDir>();
}

// The window goes before the folder that holds its INI file.
void MainWindowUpdatesTest::cleanup()
{
    Window.reset();
    Folder.reset();
}

// Opening the window also starts the silent check, so each test sets the server's answer before
// calling this.
void MainWindowUpdatesTest::OpenWindow()
{
    Window = std::make_unique<CMainDlg>(Folder->filePath(QStringLiteral("tarnwell.INI")));
    QVERIFY(Window->OpenWindow());
    Window->show();
    QVERIFY(QTest::qWaitForWindowExposed(Window.get()));
}

// Lists the code of each check posted since init(), in the order of arrival. Downloads are GET
// requests and are left out.
QStringList MainWindowUpdatesTest::CheckKinds() const
{
    QStringList kinds;
    for (const QJsonObject& request : Server.Requests().mid(Seen)) {
        if (request.value(QStringLiteral("method")).toString() != QLatin1String("POST"))
            continue;
        const QString body = request.value(QStringLiteral("body")).toString();
        // 6 is the length of the opening tag. For a body starting with <code>CheckUpdate</code>,
        // from is 6 and the closing tag is at 17, which leaves the 11 letters between them.
        const qsizetype from = body.indexOf(QStringLiteral("<code>")) + 6;
        kinds.append(body.mid(from, body.indexOf(QStringLiteral("</code>")) - from));
    }
    return kinds;
}

QList<QJsonObject> MainWindowUpdatesTest::Gets() const
{
    QList<QJsonObject> gets;
    for (const QJsonObject& request : Server.Requests().mid(Seen)) {
        if (request.value(QStringLiteral("method")).toString() == QLatin1String("GET"))
            gets.append(request);
    }
    return gets;
}

void MainWindowUpdatesTest::theSilentCheckShowsNothingAndTheUsersCheckSaysUpToDate()
{
    QVERIFY(Server.SetAnswer(200, Answer(QStringLiteral("1.2"), QStringLiteral("newer"))));
    // Created before the window, so that a message from the silent check would be among its texts.
    ModalAnswerer answerer;
    OpenWindow();
    // Waiting for the first request keeps the two checks apart and their order certain.
    QTRY_COMPARE_WITH_TIMEOUT(CheckKinds(), QStringList{QStringLiteral("CheckUpdate")}, WaitMs);
    QAction* check = Window->MenuAction(CommandId::CheckForUpdate);
    QVERIFY(check->isEnabled());
    check->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(answerer.Texts().size(), 1, WaitMs);
    // Had the silent check shown anything, it would have come first.
    QCOMPARE(answerer.Texts(), QStringList{UpdateTexts::UpToDate()});
    // The two checks differ in their code: the silent one sends CheckUpdate, the user's sends
    // CheckUpdates.
    QCOMPARE(CheckKinds(), (QStringList{QStringLiteral("CheckUpdate"), QStringLiteral("CheckUpdates")}));
    QVERIFY(Window->isVisible());
}

void MainWindowUpdatesTest::aUsersCheckThatGetsNoAnswerSaysWhy()
{
    QVERIFY(Server.SetAnswer(500, QStringLiteral("broken")));
    ModalAnswerer answerer;
    OpenWindow();
    Window->OnCommand(CommandId::CheckForUpdate);
    QTRY_COMPARE_WITH_TIMEOUT(answerer.Texts().size(), 1, WaitMs);
    // An empty argument leaves the fixed words of the message. The text shown must begin with them
    // and go on, and what follows is the reason.
    const QString prefix = UpdateTexts::ServerUnreachable().arg(QString());
    QVERIFY2(answerer.Texts().at(0).startsWith(prefix), qPrintable(answerer.Texts().at(0)));
    QVERIFY(answerer.Texts().at(0).size() > prefix.size());
    // Both checks got the failing answer, yet a single message came up: the silent one kept quiet.
    QCOMPARE(CheckKinds(), (QStringList{QStringLiteral("CheckUpdate"), QStringLiteral("CheckUpdates")}));
}

void MainWindowUpdatesTest::aNewerSignedVersionStartsAndTheWindowExits()
{
    QVERIFY(Server.SetAnswer(200, Answer(QStringLiteral("9.0"), QStringLiteral("newer"))));
    OpenWindow();
    QSignalSpy finished(Window.get(), &QDialog::finished);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, WaitMs);
    // Only the exit command accepts the window.
    QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
    QVERIFY(!Window->Updates()->Dialog());
    // The started program writes its own log entry, possibly after the window has closed, so the
    // test waits for it.
    const QJsonObject started = ProbeLog::WaitFor(Log, QStringLiteral("program"), WaitMs);
    const QJsonArray args = started.value(QStringLiteral("args")).toArray();
    QCOMPARE(args.size(), 2);
    QCOMPARE(args.at(0).toString(), QStringLiteral("-u"));
    // The new program is told which file to replace. The window runs inside this test, so that is
    // the test's own executable, and the old process id is the test's too.
    QCOMPARE(args.at(1).toString(), QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
    QCOMPARE(started.value(QStringLiteral("old_pid")).toString(), QString::number(::getpid()));
}

void MainWindowUpdatesTest::aFileSignedWithAnotherKeyChangesNothing()
{
    QVERIFY(Server.SetAnswer(200, Answer(QStringLiteral("9.0"), QStringLiteral("tampered"))));
    // Both watchers are in place before the window opens, since the silent check starts the update
    // with no further action.
    UpdateDialogWatch dialogs;
    ModalAnswerer answerer;
    OpenWindow();
    QSignalSpy finished(Window.get(), &QDialog::finished);
    // The notice came up for the newer version and closed itself once the signature failed.
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.Results(), QList<int>{QDialog::Accepted}, WaitMs);
    QCOMPARE(dialogs.Shown(), 1);
    // The dialog may end before the window lets go of it, so this is retried.
    QTRY_VERIFY_WITH_TIMEOUT(!Window->Updates()->Dialog(), WaitMs);
    // The file was fetched once, and a failed signature did not bring a second try.
    QCOMPARE(Gets().size(), 1);
    QCOMPARE(finished.size(), 0);
    QVERIFY(Window->isVisible());
    // It says why it installed nothing.
    QTRY_COMPARE_WITH_TIMEOUT(answerer.Texts(), QStringList {UpdateTexts::NotVerified()}, WaitMs);
    // An empty log shows that the program was not started; an unexpected entry is printed if there
    // is one.
    const QList<QJsonObject> entries = ProbeLog::Read(Log);
    QVERIFY2(entries.isEmpty(), entries.isEmpty() ? "" : QJsonDocument(entries.at(0)).toJson().constData());
}

void MainWindowUpdatesTest::aBrokenDownloadLeavesTheDialogOpenWithItsProgress()
{
    // The query makes the server break off the file halfway.
    QVERIFY(Server.SetAnswer(200, Answer(QStringLiteral("9.0"), QStringLiteral("newer?mode=short"))));
    OpenWindow();
    QTRY_VERIFY_WITH_TIMEOUT(Window->Updates()->Dialog(), WaitMs);
    // The pointer turns null when the dialog is deleted, which the end of the test waits for.
    QPointer<CUpdateDlg> dialog = Window->Updates()->Dialog();
    auto* bar = dialog->findChild<QProgressBar*>();
    QVERIFY(bar);
    QTRY_VERIFY_WITH_TIMEOUT(bar->value() > 0, WaitMs);
    // The bar's range is the whole announced size, although the download ends early.
    QCOMPARE(bar->maximum(), int(FileSize));
    // A check asked for now is answered only after the download has ended.
    QVERIFY(Server.SetAnswer(200, Answer(QStringLiteral("1.2"), QStringLiteral("newer"))));
    ModalAnswerer answerer;
    Window->OnCommand(CommandId::CheckForUpdate);
    // The break says why nothing was installed, and the check answers.
    QTRY_COMPARE_WITH_TIMEOUT(answerer.Texts().size(), 2, WaitMs);
    // The two messages may come in either order, so each is searched for.
    const QStringList said = answerer.Texts();
    QVERIFY(said.contains(UpdateTexts::UpToDate()));
    // The text up to the first placeholder is the part that does not depend on the reason.
    const QString broken = UpdateTexts::DownloadBroken().section(u'%', 0, 0);
    QVERIFY2(std::any_of(said.cbegin(), said.cend(), [&](const QString& text) { return text.startsWith(broken); }),
        qPrintable(said.join(u'|')));
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    // Half the file came before the server hung up; the last of it, still
    // in Qt's small read buffer when the connection broke, is not counted.
    QVERIFY2(bar->value() > FileSize / 4 && bar->value() <= FileSize / 2, qPrintable(QString::number(bar->value())));
    // The broken download left the dialog open, so the user closes it. It is then deleted, while
    // the main window stays and no program has been started.
    QTest::keyClick(dialog, Qt::Key_Escape);
    QTRY_VERIFY(!dialog);
    QVERIFY(Window->isVisible());
    QVERIFY(ProbeLog::Read(Log).isEmpty());
}

QTEST_MAIN(MainWindowUpdatesTest)
#include "tst_MainWindowUpdates.moc"
