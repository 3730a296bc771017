#include "FakeStatusArea.h"
#include "ModalAnswerer.h"

#include "core/SyncCore.h"
#include "jobs/JobFileLock.h"
#include "support/FtpTestServer.h"
#include "ui/CMainDlg.h"
#include "ui/CTrayIcon.h"
#include "ui/CommandIds.h"
#include "ui/JobListModel.h"

#include <QAction>
#include <QTemporaryDir>
#include <QTest>


using namespace Qt::StringLiterals;

namespace {

enum class Request { Minimise, Close };

} // namespace

// Lets a data row carry a Request through addColumn and QFETCH. It stands outside the unnamed
// namespace because the macro specialises a Qt template.
Q_DECLARE_METATYPE(Request)

class TrayIconTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void minimiseAndCloseGoWhereTheOptionAndTheDesktopSay_data();
    void minimiseAndCloseGoWhereTheOptionAndTheDesktopSay();
    void togglingTheOptionTakesEffectAtTheNextMinimise();
    void aRestartedStatusAreaGetsTheIconBackOnlyWhileHidden();
    void theTrayMenuShowsItsItemsAndCarriesThemOut();
    void exitRemovesTheIconBeforeTheSave();
    void aRunFailingWhileHiddenIsNotifiedOnce();

private:
    void OpenWindow(bool mini2Tray, bool available, const QList<SyncJob>& jobs = {});
    void Ask(Request request);
    QString JobFilePath() const { return Folder->filePath(u"tarnwell.INI"_s); }

    std::unique_ptr<QTemporaryDir> Folder;
    // Not owned: it points into the object handed over in UseStatusArea, so it must not be used
    // once Window is gone.
    FakeStatusArea* Area = nullptr;
    std::unique_ptr<CMainDlg> Window;
};

// QTest calls init and cleanup around each test function and, with data, around each row, so a row
// starts with an empty folder of its own.
void TrayIconTest::init()
{
    Folder = std::make_unique<QTemporaryDir>();
}

// The window goes first, as its job file lies in the folder; Area is cleared with it so that no
// dangling pointer stays behind.
void TrayIconTest::cleanup()
{
    Window.reset();
    Area = nullptr;
    Folder.reset();
}

void TrayIconTest::OpenWindow(bool mini2Tray, bool available, const QList<SyncJob>& jobs)
{
    {
        // A core of its own writes the jobs, and the block ends its life before the window is
        // built on the same file.
        SyncCore setup(nullptr, JobFilePath());
        QVERIFY(setup.Load());
        for (const SyncJob& job : jobs)
            QCOMPARE(setup.StoreJob(job), SyncCore::ChangeResult::Done);
    }
    Window = std::make_unique<CMainDlg>(JobFilePath());
    auto area = std::make_unique<FakeStatusArea>();
    // The raw pointer is taken before the move, which leaves the unique_ptr empty.
    Area = area.get();
    Area->Available = available;
    Window->UseStatusArea(std::move(area));
    Window->SetMini2Tray(mini2Tray);
    QVERIFY(Window->OpenWindow());
    Window->show();
    QVERIFY(QTest::qWaitForWindowExposed(Window.get()));
    QVERIFY(!Area->IconShown);
}

void TrayIconTest::Ask(Request request)
{
    if (request == Request::Minimise)
        Window->showMinimized();
    else
        Window->close();
    // Hiding follows the state change through the window's event queue: once
    // a call queued after the request has run, so has the hiding.
    bool settled = false;
    QMetaObject::invokeMethod(Window.get(), [&settled] { settled = true; }, Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(settled, 5000);
}

void TrayIconTest::minimiseAndCloseGoWhereTheOptionAndTheDesktopSay_data()
{
    // The first three columns are the input. The last two are what is expected of the window; the
    // icon is expected exactly when the window is hidden.
    QTest::addColumn<bool>("mini2Tray");
    QTest::addColumn<bool>("available");
    QTest::addColumn<Request>("request");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<bool>("minimised");

    // Hidden, a minimised window keeps its state until it is shown again: clearing it would map it on X11.
    QTest::newRow("option on, minimise") << true << true << Request::Minimise << true << true;
    // Closing hides the window without minimising it, so the minimised state stays off, unlike in
    // the row above.
    QTest::newRow("option on, close") << true << true << Request::Close << true << false;
    QTest::newRow("option off, minimise") << false << true << Request::Minimise << false << true;
    // With the option off a close neither hides nor minimises: the window stays on screen.
    QTest::newRow("option off, close") << false << true << Request::Close << false << false;
    QTest::newRow("no status area, minimise") << true << false << Request::Minimise << false << true;
    // Without a status area a hidden window would have no icon to bring it back, so a close
    // minimises it instead.
    QTest::newRow("no status area, close") << true << false << Request::Close << false << true;
}

void TrayIconTest::minimiseAndCloseGoWhereTheOptionAndTheDesktopSay()
{
    QFETCH(bool, mini2Tray);
    QFETCH(bool, available);
    QFETCH(Request, request);
    QFETCH(bool, hidden);
    QFETCH(bool, minimised);
    OpenWindow(mini2Tray, available);
    Ask(request);
    QCOMPARE(!Window->isVisible(), hidden);
    QCOMPARE(Window->isMinimized(), minimised);
    QCOMPARE(Area->IconShown, hidden);
    QCOMPARE(Window->Tray()->IsShown(), hidden);
    // Accepted is the result that the exit command leaves, so neither request may set it.
    QVERIFY(Window->result() != QDialog::Accepted);
    // The rest is about coming back from the tray, which the rows with a visible window have no
    // part in.
    if (!hidden)
        return;
    QVERIFY(!Window->WindowIsShown());
    // A double click on the icon brings the window back and takes the icon away.
    Area->DoubleClickIcon();
    QVERIFY(Window->isVisible());
    QVERIFY(!Window->isMinimized());
    QVERIFY(!Area->IconShown);
    QVERIFY(Window->WindowIsShown());
    // So does a second start of the program.
    Ask(request);
    QVERIFY(!Window->isVisible());
    Window->ShowFirstInstance();
    QVERIFY(Window->isVisible());
    QVERIFY(!Area->IconShown);
}

void TrayIconTest::togglingTheOptionTakesEffectAtTheNextMinimise()
{
    OpenWindow(false, true);
    // The command changes the option but must not act on the window at once; the two checks after
    // it hold that down before the minimise.
    Window->OnCommand(CommandId::ToggleMini2Tray);
    QVERIFY(Window->isVisible());
    QVERIFY(!Area->IconShown);
    Ask(Request::Minimise);
    QVERIFY(!Window->isVisible());
    QVERIFY(Area->IconShown);
}

void TrayIconTest::aRestartedStatusAreaGetsTheIconBackOnlyWhileHidden()
{
    OpenWindow(true, true);
    Ask(Request::Close);
    QVERIFY(Area->IconShown);
    Area->Vanish();
    Area->Restart();
    QVERIFY(Area->IconShown);

    // With the window back on screen the same restart must not bring an icon.
    Area->DoubleClickIcon();
    QVERIFY(Window->isVisible());
    Area->Vanish();
    Area->Restart();
    QVERIFY(!Area->IconShown);
}

void TrayIconTest::theTrayMenuShowsItsItemsAndCarriesThemOut()
{
    OpenWindow(true, true);
    // The tip, the icon picture and the menu are already in place here, though the icon has not
    // been shown yet.
    QCOMPARE(Area->ToolTip, u"Tarnwell Service"_s);
    QVERIFY(!Area->Icon.isNull());
    QVERIFY(Area->Menu);
    QMenu& menu = *Area->Menu;
    QCOMPARE(menu.accessibleName(), u"托盘菜单"_s);
    const QList<QAction*> actions = menu.actions();
    // The loop below indexes expected with positions of actions, so the sizes have to agree first.
    QCOMPARE(actions.size(), 5);
    struct Expected {
        QString Text;
        int Id;
        bool Bold;
    };
    // An empty text with id 0 stands for a separator: it carries no data, and toInt() of an empty
    // QVariant is 0.
    const QList<Expected> expected {
        {u"界面框架  \tCtrl+M"_s, CommandId::ShowFromTray, true},
        {QString(), 0, false},
        {u"退出程序\tCtrl+X"_s, CommandId::Exit, false},
        {QString(), 0, false},
        {u"关于软件\tCtrl+A"_s, CommandId::About, false},
    };
    for (int position = 0; position < actions.size(); ++position) {
        QAction* action = actions[position];
        QCOMPARE(action->isSeparator(), expected[position].Text.isEmpty());
        QCOMPARE(action->text(), expected[position].Text);
        QCOMPARE(action->data().toInt(), expected[position].Id);
        QCOMPARE(action->font().bold(), expected[position].Bold);
        // No key combination is bound to the texts after the tab.
        QVERIFY(action->shortcut().isEmpty());
    }
    QCOMPARE(menu.defaultAction(), actions[0]);

    Ask(Request::Minimise);
    QVERIFY(!Window->isVisible());
    actions[0]->trigger();
    QVERIFY(Window->isVisible());
    QVERIFY(!Area->IconShown);
}

void TrayIconTest::exitRemovesTheIconBeforeTheSave()
{
    SyncJob job;
    job.Host = u"127.0.0.1"_s;
    job.Port = 21;
    job.User = u"u"_s;
    job.Pass = u"pw"_s;
    job.RemoteDir = u"/a"_s;
    job.LocalDir = u"/l/a/"_s;
    job.TmInterVal = 3600;
    OpenWindow(true, true, {job});
    Ask(Request::Minimise);
    QVERIFY(Area->IconShown);
    // Another program holds the job file: the save fails and says so, which
    // shows when it was tried.
    JobFileLock other(JobFilePath());
    QCOMPARE(other.TryAcquire(), JobFileLock::Result::Locked);
    ModalAnswerer answerer;
    // Starts as true, so the check at the end also fails when the icon is never removed and the
    // hook does not run.
    bool savedBeforeRemoval = true;
    // Runs as the icon is about to go. A text already answered by then would mean that the save
    // had been tried first.
    Area->BeforeRemove = [&] { savedBeforeRemoval = !answerer.Texts().isEmpty(); };
    // Position 2 is the exit item, since the separator at position 1 counts as an action too.
    Area->Menu->actions().at(2)->trigger();
    QCOMPARE(Window->result(), int(QDialog::Accepted));
    QVERIFY(!Window->isVisible());
    QVERIFY(!Area->IconShown);
    QVERIFY(!savedBeforeRemoval);
    QCOMPARE(answerer.Texts().size(), 1);
    // The message built with an empty argument serves as the prefix, so whatever detail follows it
    // is left open.
    QVERIFY2(answerer.Texts()[0].startsWith(CMainDlg::SaveFailedMessage({})), qPrintable(answerer.Texts()[0]));
}

void TrayIconTest::aRunFailingWhileHiddenIsNotifiedOnce()
{
    QTemporaryDir served;
    QVERIFY(QDir(served.path()).mkpath(u"pub"_s));
    FtpTestServer server;
    FtpTestServer::Options options;
    options.Root = served.path();
    QVERIFY2(server.Start(options), qPrintable(server.ErrorText()));
    SyncJob job;
    job.Host = server.Host();
    job.Port = server.Port();
    job.User = server.User();
    // The wrong password makes the login fail; 530 is the FTP reply for not logged in, and the
    // notice is checked for it below.
    job.Pass = u"not-the-password"_s;
    job.PASV = true;
    job.RemoteDir = u"/pub"_s;
    job.LocalDir = Folder->filePath(u"down/"_s);
    job.TmInterVal = 3600;
    job.Enabled = true;
    // The planned run is an hour away, so the runs seen here are those that RunJobNow starts.
    job.NextRun = QDateTime::currentSecsSinceEpoch() + 3600;
    OpenWindow(true, true, {job});

    Ask(Request::Minimise);
    QVERIFY(!Window->isVisible());
    QCOMPARE(Window->Core().RunJobNow(0), SyncCore::ChangeResult::Done);
    QTRY_COMPARE_WITH_TIMEOUT(Area->Messages.size(), 1, 20'000);
    QVERIFY2(Area->Messages[0].contains(u"/pub"_s), qPrintable(Area->Messages[0]));
    QVERIFY2(Area->Messages[0].contains(u"530"_s), qPrintable(Area->Messages[0]));
    QVERIFY2(Area->ToolTip.startsWith(u"Tarnwell Service\n"_s), qPrintable(Area->ToolTip));
    QVERIFY2(Area->ToolTip.contains(u"/pub"_s), qPrintable(Area->ToolTip));
    // One run, one notice: refreshes do not repeat it.
    QTest::qWait(CMainDlg::RefreshMilliseconds + 500);
    QCOMPARE(Area->Messages.size(), 1);

    // A second failing run while hidden is a second notice; none while the window is on screen.
    QCOMPARE(Window->Core().RunJobNow(0), SyncCore::ChangeResult::Done);
    QTRY_COMPARE_WITH_TIMEOUT(Area->Messages.size(), 2, 20'000);
    Area->DoubleClickIcon();
    QVERIFY(Window->isVisible());
    QCOMPARE(Window->Core().RunJobNow(0), SyncCore::ChangeResult::Done);
    // The run is over once the worker has set its next run an interval ahead.
    QTRY_VERIFY_WITH_TIMEOUT(Window->Core().Table().Slot(0).NextRun > QDateTime::currentSecsSinceEpoch() + 60, 20'000);
    // Leaves time for a late notice to arrive before the count is taken; without the wait a wrong
    // third one could be missed.
    QTest::qWait(200);
    QCOMPARE(Area->Messages.size(), 2);

    // A good run of the job ends its error in the tip.
    SyncJob mended = Window->Core().Table().Slot(0);
    // The password is the one thing changed, and the job goes back into slot 0, so the same job
    // that failed now succeeds.
    mended.Pass = server.Password();
    QCOMPARE(Window->Core().StoreJob(mended, 0), SyncCore::ChangeResult::Done);
    QCOMPARE(Window->Core().RunJobNow(0), SyncCore::ChangeResult::Done);
    QTRY_COMPARE_WITH_TIMEOUT(Area->ToolTip, u"Tarnwell Service"_s, 20'000);
    // The good run clears the tip without a notice of its own.
    QCOMPARE(Area->Messages.size(), 2);
}

QTEST_MAIN(TrayIconTest)
#include "tst_TrayIcon.moc"
