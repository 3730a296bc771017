/*
 * Drives the main window as its user would, through menus, keys and mouse clicks, and checks the
 * list, the message boxes and the job file on disk. OpenWindow first stores the wanted jobs
 * through a separate SyncCore and then opens the window on that file. Most commands act on the
 * current row, so tests select one by right-click or by setting the list's index before calling
 * OnCommand. Whatever answers a message box or dialog must be in place before the action that
 * opens it. The job folder is new for each test, while the settings folder is shared by them all.
 */
#include "ModalAnswerer.h"
#include "PopupDriver.h"

#include "core/AppSettings.h"
#include "core/SyncCore.h"
#include "jobs/JobFile.h"
#include "support/FtpTestServer.h"
#include "support/TestFiles.h"
#include "ui/CJobDetailDlg.h"
#include "ui/CMainDlg.h"
#include "ui/CTaskDlg.h"
#include "ui/CommandIds.h"
#include "ui/JobListModel.h"
#include "ui/RemoteBrowser.h"
#include "ui/ReportList.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;
using PopupDriver::MenuItem;
using PopupDriver::WhenShown;

namespace {

// Disabled unless asked for, and due in an hour, so that the worker does not start the job by
// itself during a test. The remote and local folders are what tells the jobs of these tests apart.
SyncJob MakeJob(const QString& remote, const QString& local, bool enabled = false)
{
    SyncJob job;
    job.Host = QStringLiteral("127.0.0.1");
    job.Port = 21;
    job.User = QStringLiteral("u");
    job.Pass = QStringLiteral("pw");
    job.RemoteDir = remote;
    job.LocalDir = local;
    job.TmInterVal = 3600;
    job.Enabled = enabled;
    job.NextRun = QDateTime::currentSecsSinceEpoch() + 3600;
    return job;
}

// What another program would see: the job file as it is on disk.
std::unique_ptr<JobTable> ReadBack(const QString& path)
{
    // The table is on the heap because it is returned, while the JobFile that fills it ends with
    // this function. A failed load gives a warning only, and the caller goes on with whatever the
    // table holds.
    auto table = std::make_unique<JobTable>();
    JobFile file(*table, path, "GBK");
    if (!file.LoadJobFile())
        qWarning("cannot read %s", qPrintable(path));
    return table;
}

QStringList RemoteDirs(const JobTable& table)
{
    // Listed in slot order with free slots left out, so a deleted job leaves no gap in the result.
    QStringList dirs;
    for (int slot = 0; slot < JobTable::MaxJobs; ++slot) {
        if (table.Slot(slot).IsInUse())
            dirs.append(table.Slot(slot).RemoteDir);
    }
    return dirs;
}

} // namespace

class CMainDlgTest : public QObject {
    Q_OBJECT

private slots:
    void anUnreadableJobFileOpensTheWindowReadOnly();
    void initTestCase();
    void init();
    void cleanup();
    void windowHasItsTitleMenusAndSeams();
    void contextMenuNamesTheToggleByTheJobsState();
    void contextMenuCarriesOutTheChosenCommand();
    void jobCommandsAreSavedAtOnce();
    void runNowOfAJobNotEnabledSaysSo();
    void deleteAsksFirst();
    void menuKeysOpenTheRowsMenuAtTheRow_data();
    void menuKeysOpenTheRowsMenuAtTheRow();
    void keysCarryOutTheJobCommands();
    void enterAndADoubleClickOpenTheJobsRuns();
    void editStoresIntoTheSlotItWasOpenedFrom();
    void aFullTableRefusesANewJobAndTheDialogStaysOpen();
    void aRunShowsItsStatusAndOutsideChangesShowUp();
    void aJobDeletedWhileItRunsLeavesTheList();
    void exitSavesAndCloses();
    void theWindowGrowsFromItsSizeAndRemembersIt();
    void helpWithoutABrowserShowsTheAddress();

private:
    QString JobFilePath() const { return Folder->filePath(u"tarnwell.INI"_s); }
    void OpenWindow(const QList<SyncJob>& jobs);
    // Slots and rows are different numbers: once the job in slot 0 is deleted, the one in slot 1
    // is shown in row 0. The index is looked up anew for each use because changes to the list can
    // make an old one invalid.
    QModelIndex Row(int slot) const { return Window->Jobs().RowOfSlot(slot); }
    // The text a row shows in a column.
    QString Cell(const QModelIndex& row, int column) const { return row.siblingAtColumn(column).data().toString(); }
    int JobRows() const { return Window->Jobs().rowCount(); }
    QList<MenuItem> RightClick(const QModelIndex& row, const QString& choose = {});

    // Lives as long as the test object, since QSettings is pointed at it for the whole program.
    QTemporaryDir Settings;
    std::unique_ptr<QTemporaryDir> Folder;
    // Declared after Folder and so destroyed before it; cleanup() keeps the same order.
    std::unique_ptr<CMainDlg> Window;
};

void CMainDlgTest::initTestCase()
{
    // Settings of the test's own; no update server, so the window's checks stay off the network.
    QVERIFY(Settings.isValid());
    // The path applies to QSettings objects created afterwards, so it has to be set before the
    // first window reads a setting.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Settings.path());
    QSettings update(QSettings::IniFormat, QSettings::UserScope, u"Bellwick Inc"_s, u"tarnwell"_s);
    update.setValue(u"Settings/UpdateServer"_s, QString());
}

void CMainDlgTest::init()
{
    Folder = std::make_unique<QTemporaryDir>();
}

void CMainDlgTest::cleanup()
{
    // The window works on the job file inside the folder, so it has to be gone before the folder
    // is deleted.
    Window.reset();
    Folder.reset();
}

// Opens the window on a job file holding the given jobs. They are stored in list order, and the
// tests count on the first being in slot 0 and the second in slot 1. A job file already in the
// folder is loaded and added to, not replaced.
void CMainDlgTest::OpenWindow(const QList<SyncJob>& jobs)
{
    {
        // The inner scope ends this core before the window creates its own, so the window finds
        // the jobs on disk as an earlier session would have left them.
        SyncCore setup(nullptr, JobFilePath());
        QVERIFY(setup.Load());
        for (const SyncJob& job : jobs)
            QCOMPARE(setup.StoreJob(job), SyncCore::ChangeResult::Done);
    }
    Window = std::make_unique<CMainDlg>(JobFilePath());
    QVERIFY(Window->OpenWindow());
    Window->show();
    // Menus and mouse events need a window that is really on screen, so the tests wait for that
    // here.
    QVERIFY(QTest::qWaitForWindowExposed(Window.get()));
}

QList<MenuItem> CMainDlgTest::RightClick(const QModelIndex& row, const QString& choose)
{
    return PopupDriver::RightClick(Window->JobListControl(), row, choose);
}

void CMainDlgTest::anUnreadableJobFileOpensTheWindowReadOnly()
{
    // A folder where the job file should be: it exists and cannot be read.
    QVERIFY(QDir().mkpath(JobFilePath()));
    // Has to exist before OpenWindow, which shows its message box and does not return until the
    // box is answered.
    ModalAnswerer answerer;
    Window = std::make_unique<CMainDlg>(JobFilePath());
    // False means that the jobs could not be loaded. The window can still be shown, but it is
    // read-only and no worker runs that could write over the file.
    QVERIFY(!Window->OpenWindow());
    QVERIFY(Window->IsReadOnly());
    QVERIFY(!Window->Core().IsWorkerRunning());
    QCOMPARE(answerer.Texts().size(), 1);
    // Compares with the message built from an empty second argument, so any further detail in the
    // text is not pinned down. The message itself is printed when the check fails.
    QVERIFY2(answerer.Texts().value(0).startsWith(CMainDlg::UnreadableMessage(JobFilePath(), {})), qPrintable(answerer.Texts().value(0)));
    Window->show();
    QVERIFY(QTest::qWaitForWindowExposed(Window.get()));
    // Leaving says nothing more and writes nothing.
    Window->OnCommand(CommandId::Exit);
    QCOMPARE(answerer.Texts().size(), 1);
    // The folder still stands in the job file's place, so leaving did not replace it with a new
    // file.
    QVERIFY(QFileInfo(JobFilePath()).isDir());
}

void CMainDlgTest::windowHasItsTitleMenusAndSeams()
{
    OpenWindow({});
    QCOMPARE(Window->windowTitle(), u"Tarnwell v1.2"_s);
    struct Expected {
        int Id;
        const char* Text;
        bool Enabled;
    };
    // The texts include the ampersand that marks the access key, as QAction::text() returns it.
    const Expected expected[] = {
        {CommandId::Exit, "退出(&X)", true},
        {CommandId::ToggleMini2Tray, "最小化时到托盘(&M)", true},
        {CommandId::ServiceSetup, "注册为NT服务方式启动 ...", true},
        {CommandId::CheckForUpdate, "检查更新(&U)", true},
        {CommandId::HelpPage, "使用帮助(&O)", true},
        {CommandId::HomePage, "软件主页(&W)", true},
        {CommandId::About, "关于Tarnwell(&A)...", true},
    };
    for (const Expected& item : expected) {
        QAction* action = Window->MenuAction(item.Id);
        QVERIFY2(action, item.Text);
        QCOMPARE(action->text(), QString::fromUtf8(item.Text));
        QCOMPARE(action->isEnabled(), item.Enabled);
    }
    QStringList menus;
    for (QAction* action : Window->findChild<QMenuBar*>()->actions())
        menus.append(action->text());
    QCOMPARE(menus, (QStringList {u"文件(&F)"_s, u"设置(&S)"_s, u"帮助(&H)"_s}));
    // The check mark follows the option each time the menu opens.
    QMenu* settings = nullptr;
    for (QMenu* menu : Window->findChildren<QMenu*>()) {
        if (menu->title() == u"设置(&S)"_s)
            settings = menu;
    }
    QVERIFY(settings);
    QAction* mini2Tray = Window->MenuAction(CommandId::ToggleMini2Tray);
    Window->SetMini2Tray(true);
    // The check mark is set when the menu is about to show. Emitting the signal by hand does that
    // without opening a menu that would wait for input.
    emit settings->aboutToShow();
    QVERIFY(mini2Tray->isChecked());
    // The option was switched on above, so one toggle must switch it off.
    Window->OnCommand(CommandId::ToggleMini2Tray);
    QVERIFY(!Window->Mini2Tray());
    emit settings->aboutToShow();
    QVERIFY(!mini2Tray->isChecked());
    QCOMPARE(Window->JobListControl().accessibleName(), u"任务列表"_s);
}

void CMainDlgTest::contextMenuNamesTheToggleByTheJobsState()
{
    // Slot 0 is disabled and slot 1 enabled, which gives both wordings of the first menu item.
    OpenWindow({MakeJob(u"/off"_s, u"/l/off/"_s), MakeJob(u"/on"_s, u"/l/on/"_s, true)});
    const QList<MenuItem> off = RightClick(Row(0));
    // A right-click also makes its row the current one; commands sent through OnCommand later in
    // these tests depend on that.
    QCOMPARE(Window->CurrentRow(), Row(0));
    // RightClick leaves separators out, so this counts real commands only.
    QCOMPARE(off.size(), 6);
    const QStringList texts {u"启用任务"_s, u"立即执行"_s, u"删除任务"_s, u"编辑属性"_s, u"运行记录"_s, u"浏览该站"_s};
    const QList<int> ids {CommandId::ToggleJob, CommandId::RunJobNow, CommandId::DeleteJob, CommandId::EditJob,
        CommandId::JobHistory, CommandId::BrowseJobSite};
    for (int index = 0; index < off.size(); ++index) {
        QCOMPARE(off[index].Text, texts[index]);
        QCOMPARE(off[index].Id, ids[index]);
        QVERIFY(off[index].Enabled);
    }
    const QList<MenuItem> on = RightClick(Row(1));
    QCOMPARE(on.value(0).Text, u"挂起任务"_s);
    QCOMPARE(Window->CurrentRow(), Row(1));
    QCOMPARE(Window->JobListControl().currentIndex(), Row(1));
    // The job's state decides, also before its cells have caught up with it.
    QCOMPARE(Window->Core().ToggleJob(0), SyncCore::ChangeResult::Done);
    QCOMPARE(Cell(Row(0), JobListModel::NextRunColumn), u"未启用"_s);
    QCOMPARE(RightClick(Row(0)).value(0).Text, u"挂起任务"_s);
}

void CMainDlgTest::contextMenuCarriesOutTheChosenCommand()
{
    OpenWindow({MakeJob(u"/off"_s, u"/l/off/"_s)});
    // Taken before the click, and shownBy after the cell was read. Whenever the job was enabled in
    // between, its next run must lie from enabledFrom + 3600 to shownBy + 3600.
    const qint64 enabledFrom = QDateTime::currentSecsSinceEpoch();
    RightClick(Row(0), u"启用任务"_s);
    QTRY_VERIFY(Window->Core().Table().Slot(0).Enabled);
    QVERIFY(ReadBack(JobFilePath())->Slot(0).Enabled);
    const QString shown = Cell(Row(0), JobListModel::NextRunColumn);
    const qint64 shownBy = QDateTime::currentSecsSinceEpoch();
    const SyncJob job = Window->Core().Table().Slot(0);
    // Enabling schedules the next run one interval ahead.
    QVERIFY(job.NextRun >= enabledFrom + 3600 && job.NextRun <= shownBy + 3600);
    // The cell counts down to it from an hour; a slow machine may have let a second or more go by.
    static const QRegularExpression countdown(u"^(60分0秒|59分[1-5]?[0-9]秒)$"_s);
    // 3600 seconds left read 60分0秒 and 3599 read 59分59秒. The pattern takes these and the rest of
    // that minute, with seconds below ten written without a leading zero.
    QVERIFY2(countdown.match(shown).hasMatch(), qPrintable(shown));
}

void CMainDlgTest::jobCommandsAreSavedAtOnce()
{
    OpenWindow({MakeJob(u"/a"_s, u"/l/a/"_s)});
    // No item is chosen, so the menu just closes; the call is there to make the row current for
    // the commands that follow.
    RightClick(Row(0));
    Window->OnCommand(CommandId::ToggleJob);
    // Read from disk by a separate table right after the command, so a change held only in the
    // window's memory would fail here.
    QVERIFY(ReadBack(JobFilePath())->Slot(0).Enabled);
    QVERIFY(Cell(Row(0), JobListModel::NextRunColumn) != u"未启用"_s);
    Window->OnCommand(CommandId::ToggleJob);
    QVERIFY(!ReadBack(JobFilePath())->Slot(0).Enabled);
    QCOMPARE(Cell(Row(0), JobListModel::NextRunColumn), u"未启用"_s);
}

void CMainDlgTest::runNowOfAJobNotEnabledSaysSo()
{
    OpenWindow({MakeJob(u"/a"_s, u"/l/a/"_s)});
    const qint64 nextRun = Window->Core().Table().Slot(0).NextRun;
    RightClick(Row(0));
    ModalAnswerer answerer;
    Window->OnCommand(CommandId::RunJobNow);
    QCOMPARE(answerer.Texts(), QStringList {CMainDlg::NotEnabledMessage()});
    // The refusal must leave the schedule alone as well; otherwise the job would keep a changed
    // time for when it is enabled.
    QCOMPARE(Window->Core().Table().Slot(0).NextRun, nextRun);
}

void CMainDlgTest::deleteAsksFirst()
{
    OpenWindow({MakeJob(u"/a"_s, u"/l/a/"_s), MakeJob(u"/b"_s, u"/l/b/"_s)});
    RightClick(Row(0));
    // The first answer is No: the question appears, but both the list and the file must keep the
    // two jobs.
    ModalAnswerer answerer(QMessageBox::No);
    Window->OnCommand(CommandId::DeleteJob);
    QCOMPARE(answerer.Texts(), QStringList {u"确认删除吗？"_s});
    QCOMPARE(JobRows(), 2);
    QCOMPARE(RemoteDirs(*ReadBack(JobFilePath())), (QStringList {u"/a"_s, u"/b"_s}));

    answerer.SetAnswer(QMessageBox::Yes);
    Window->OnCommand(CommandId::DeleteJob);
    QCOMPARE(JobRows(), 1);
    // The current row is cleared rather than moved to the next job, so that a repeated delete
    // cannot hit a job the user did not pick.
    QVERIFY(!Window->CurrentRow().isValid());
    QCOMPARE(RemoteDirs(*ReadBack(JobFilePath())), QStringList {u"/b"_s});
    // Rebuilding the list from the table must not bring the deleted row back.
    Window->Jobs().RefreshJobList();
    QCOMPARE(JobRows(), 1);
    // With no row under it, a command does nothing.
    Window->OnCommand(CommandId::DeleteJob);
    // One question for No and one for Yes; the third command had no row and asked nothing.
    QCOMPARE(answerer.Texts().size(), 2);
}

void CMainDlgTest::menuKeysOpenTheRowsMenuAtTheRow_data()
{
    // Key and modifiers travel as plain integers and are turned back into their Qt types when the
    // key is pressed.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("menu key") << int(Qt::Key_Menu) << int(Qt::NoModifier);
    QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
}

void CMainDlgTest::menuKeysOpenTheRowsMenuAtTheRow()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    OpenWindow({MakeJob(u"/a"_s, u"/l/a/"_s), MakeJob(u"/b"_s, u"/l/b/"_s)});
    ReportList& list = Window->JobListControl();
    list.setFocus();
    list.setCurrentIndex(Row(1));
    QStringList items;
    QWidget* owner = nullptr;
    QPoint at;
    // Set up before the key press because the menu may hold up the caller. It notes the parent and
    // position before closing the menu, as the menu need not exist afterwards.
    WhenShown([&](QWidget* shown) {
        auto* menu = qobject_cast<QMenu*>(shown);
        if (!menu)
            return false;
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator())
                items.append(action->text());
        }
        owner = menu->parentWidget();
        at = menu->pos();
        menu->close();
        return true;
    });
    QTest::keyClick(&list, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTRY_VERIFY(!items.isEmpty());
    QCOMPARE(items.first(), u"启用任务"_s);
    QCOMPARE(Window->CurrentRow(), Row(1));
    // A menu of the window, at its row rather than wherever the mouse is.
    QCOMPARE(owner, Window.get());
    // The row's bottom left corner, converted from viewport to screen coordinates because a menu's
    // position is given in those.
    QCOMPARE(at, list.viewport()->mapToGlobal(list.visualRect(Row(1)).bottomLeft()));
    // The key opened the menu and did not start the site browser as well.
    QCOMPARE(Window->Browser().IsBusy(), false);
}

void CMainDlgTest::keysCarryOutTheJobCommands()
{
    OpenWindow({MakeJob(u"/a"_s, u"/l/a/"_s), MakeJob(u"/b"_s, u"/l/b/"_s)});
    ReportList& list = Window->JobListControl();
    list.setFocus();
    // Clears the current row, so that F5 has to fall back on the first one, which it then also
    // makes current.
    list.setCurrentIndex(QModelIndex());
    ModalAnswerer answerer(QMessageBox::Yes);
    // A job not enabled says so, as its menu's 立即执行 does; without a current row the first one is meant.
    QTest::keyClick(&list, Qt::Key_F5);
    QCOMPARE(answerer.Texts(), QStringList {CMainDlg::NotEnabledMessage()});
    QCOMPARE(Window->CurrentRow(), Window->Jobs().index(0, 0));
    // Picks the second job explicitly; after the Yes, /a must be the one left on disk.
    list.setCurrentIndex(Row(1));
    QTest::keyClick(&list, Qt::Key_Delete);
    QCOMPARE(answerer.Texts().value(1), u"确认删除吗？"_s);
    QCOMPARE(RemoteDirs(*ReadBack(JobFilePath())), QStringList {u"/a"_s});
    // Enter is the list's: it never presses 连接.
    list.setCurrentIndex(Row(0));
    QString opened;
    // The runs dialog is not a message box, so it gets a callback of its own, which notes the
    // title and closes it.
    WhenShown([&](QWidget* shown) {
        opened = shown->windowTitle();
        qobject_cast<QDialog*>(shown)->reject();
        return true;
    });
    QTest::keyClick(&list, Qt::Key_Return);
    QTRY_COMPARE(opened, CJobDetailDlg::Title());
    QVERIFY(!Window->Browser().IsBusy());
    // Still the two boxes from F5 and Delete: Enter brought up none.
    QCOMPARE(answerer.Texts().size(), 2);
}

void CMainDlgTest::enterAndADoubleClickOpenTheJobsRuns()
{
    OpenWindow({MakeJob(u"/a"_s, u"/l/a/"_s)});
    // Host and folders repeat those of the job, which is how the dialog can tell that this run
    // belongs to it.
    RunRecord run;
    run.Host = u"127.0.0.1"_s;
    run.RemoteDir = u"/a"_s;
    run.LocalDir = u"/l/a/"_s;
    run.Outcome.Failures = {{u"/a/x"_s, u"550"_s}};
    QVERIFY(RunHistory(JobFilePath()).Append(run));
    // Starts at -1 so that a dialog that never opened differs from one that listed no runs.
    int runs = -1;
    bool edit = false;
    // Works in two stages. The click on 编辑属性 has to return before the job dialog starts to wait
    // for input, because the callback for that dialog is set up only after it.
    WhenShown([&](QWidget* shown) {
        auto* detail = qobject_cast<CJobDetailDlg*>(shown);
        if (!detail)
            return false;
        runs = detail->RunList()->topLevelItemCount();
        // "编辑属性" goes on to the job dialog.
        for (QPushButton* button : detail->findChildren<QPushButton*>()) {
            if (button->text() == u"编辑属性"_s)
                button->click();
        }
        WhenShown([&](QWidget* next) {
            auto* dialog = qobject_cast<CTaskDlg*>(next);
            if (!dialog)
                return false;
            edit = true;
            dialog->reject();
            return true;
        });
        return true;
    });
    PopupDriver::DoubleClick(Window->JobListControl(), Row(0));
    QTRY_COMPARE(runs, 1);
    QTRY_VERIFY(edit);
}

void CMainDlgTest::editStoresIntoTheSlotItWasOpenedFrom()
{
    // The same remote folder with different local ones: two separate jobs, since the local folder
    // is part of what identifies a job.
    OpenWindow({MakeJob(u"/a"_s, u"/l/a/"_s), MakeJob(u"/a"_s, u"/l/b/"_s)});
    // Prepares the answer to a job dialog that is yet to open, so it is called before the key or
    // click. The text is captured by copy because the callback runs after this lambda has
    // returned.
    const auto editLocal = [](const QString& local) {
        WhenShown([local](QWidget* shown) {
            auto* dialog = qobject_cast<CTaskDlg*>(shown);
            if (!dialog)
                return false;
            for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) {
                if (edit->accessibleName() == u"本地位置"_s)
                    edit->setText(local);
            }
            dialog->accept();
            return true;
        });
    };
    ReportList& list = Window->JobListControl();
    editLocal(u"/elsewhere/a"_s);
    list.setFocus();
    list.setCurrentIndex(Row(0));
    // The file can be read straight after this line because the key press returns once the dialog
    // has been accepted.
    QTest::keyClick(&list, Qt::Key_F2);
    std::unique_ptr<JobTable> saved = ReadBack(JobFilePath());
    // Typed as /elsewhere/a and stored with a closing slash; the other job must keep its folder.
    QCOMPARE(saved->Slot(0).LocalDir, u"/elsewhere/a/"_s);
    QCOMPARE(saved->Slot(1).LocalDir, u"/l/b/"_s);
    QCOMPARE(saved->JobCount(), 2);
    QCOMPARE(JobRows(), 2);
    QCOMPARE(Cell(Row(0), JobListModel::LocalColumn), u"/elsewhere/a/"_s);

    // An edit that gives the job another job's identity replaces that one.
    editLocal(u"/l/b"_s);
    // /l/b becomes /l/b/, which with /a is the identity of the job in slot 1, so two jobs turn
    // into one.
    RightClick(Row(0), u"编辑属性"_s);
    saved = ReadBack(JobFilePath());
    QCOMPARE(saved->JobCount(), 1);
    // Looked up by identity because the test does not fix which of the two slots the remaining job
    // is in. The list check below uses the first row for the same reason.
    QCOMPARE(saved->Slot(saved->FindJob(MakeJob(u"/a"_s, u"/l/b/"_s))).LocalDir, u"/l/b/"_s);
    QCOMPARE(JobRows(), 1);
    QCOMPARE(Cell(Window->Jobs().index(0, 0), JobListModel::LocalColumn), u"/l/b/"_s);
}

void CMainDlgTest::aFullTableRefusesANewJobAndTheDialogStaysOpen()
{
    // Fills every slot. The local folder is the same throughout, so the numbered remote folders
    // are what keeps the jobs from replacing one another.
    QList<SyncJob> jobs;
    for (int index = 0; index < JobTable::MaxJobs; ++index)
        jobs.append(MakeJob(u"/job%1"_s.arg(index), u"/l/"_s));
    OpenWindow(jobs);
    QCOMPARE(JobRows(), JobTable::MaxJobs);
    // Stands alone instead of being opened by the window, but stores into the window's core. The
    // callback passes the error text back along with the result, and the dialog shows a message
    // when the table refuses.
    CTaskDlg dialog(
        [this](const SyncJob& job, int openedFrom, int* stored, QString* error) {
            const SyncCore::ChangeResult result = Window->Core().StoreJob(job, openedFrom, stored);
            *error = Window->Core().ErrorString();
            return result;
        },
        {});
    ListingServer server;
    server.Host = u"127.0.0.1"_s;
    server.User = u"u"_s;
    server.Password = u"pw"_s;
    dialog.SetNewJob(u"/new"_s, server, false, false);
    dialog.show();
    for (QLineEdit* edit : dialog.findChildren<QLineEdit*>()) {
        if (edit->accessibleName() == u"本地位置"_s)
            edit->setText(u"/l/new"_s);
    }
    ModalAnswerer answerer;
    dialog.accept();
    QCOMPARE(answerer.Texts(), QStringList {QStringLiteral("任务表已满（最多 99 个任务），此任务没有保存。")});
    // A refused job must not close the dialog, or what was typed into it would be lost.
    QVERIFY(dialog.isVisible());
    QVERIFY(!RemoteDirs(*ReadBack(JobFilePath())).contains(u"/new"_s));
}

void CMainDlgTest::aRunShowsItsStatusAndOutsideChangesShowUp()
{
    QTemporaryDir served;
    QVERIFY(TestFiles::Write(served.filePath(u"pub/a.txt"_s), TestFiles::Pattern(1000)));
    FtpTestServer server;
    FtpTestServer::Options options;
    options.Root = served.path();
    QVERIFY2(server.Start(options), qPrintable(server.ErrorText()));
    // Enabled, because a run on demand is refused for a job that is not.
    SyncJob job = MakeJob(u"/pub"_s, Folder->filePath(u"down/"_s), true);
    job.Host = server.Host();
    job.Port = server.Port();
    job.User = server.User();
    job.Pass = server.Password();
    job.PASV = true;
    OpenWindow({job});
    RightClick(Row(0));
    Window->OnCommand(CommandId::RunJobNow);
    // The worker's status messages reach the row; the result follows.
    QTRY_COMPARE_WITH_TIMEOUT(Cell(Row(0), JobListModel::StatusColumn), u"本次同步了(1)个文件"_s, 20'000);
    QVERIFY(!Row(0).data(JobListModel::FailedRole).toBool());
    QCOMPARE(TestFiles::Read(Folder->filePath(u"down/a.txt"_s)), TestFiles::Pattern(1000));

    // tarnwell-sync adds a job meanwhile: the list follows, the status of the first stays.
    {
        // A second core on the same file plays the part of the other process; its scope ends
        // before the window is checked.
        SyncCore other(nullptr, JobFilePath());
        QVERIFY(other.Load());
        QCOMPARE(other.StoreJob(MakeJob(u"/added"_s, u"/l/added/"_s)), SyncCore::ChangeResult::Done);
    }
    // Nothing tells the window directly, so the test waits up to 10 seconds for it to notice the
    // changed file.
    QTRY_COMPARE_WITH_TIMEOUT(JobRows(), 2, 10'000);
    QCOMPARE(Cell(Window->Jobs().index(1, 0), JobListModel::RemoteColumn), u"/added"_s);
    QCOMPARE(Cell(Window->Jobs().index(0, 0), JobListModel::StatusColumn), u"本次同步了(1)个文件"_s);

    // A run against a server that refuses the login is marked as failed.
    server.Stop();
    // The job keeps the password it was stored with, so the restarted server turns its login down.
    options.Password = u"other"_s;
    QVERIFY(server.Start(options));
    SyncJob moved = Window->Core().Table().Slot(0);
    // The restarted server may listen on another port. Without the new one the run could fail to
    // connect and never reach the login.
    moved.Port = server.Port();
    QCOMPARE(Window->Core().StoreJob(moved, 0), SyncCore::ChangeResult::Done);
    QCOMPARE(Window->Core().RunJobNow(0), SyncCore::ChangeResult::Done);
    // The row is looked up on each try and checked first, because the list may be changing while
    // the test waits.
    QTRY_VERIFY_WITH_TIMEOUT(Row(0).isValid() && Row(0).data(JobListModel::FailedRole).toBool(), 20'000);
}

void CMainDlgTest::aJobDeletedWhileItRunsLeavesTheList()
{
    QTemporaryDir served;
    QVERIFY(TestFiles::Write(served.filePath(u"pub/a.txt"_s), TestFiles::Pattern(100'000)));
    FtpTestServer server;
    FtpTestServer::Options options;
    options.Root = served.path();
    // Each download stops after 10,000 of the 100,000 bytes, so the run is certain to be still
    // going when the job is deleted.
    options.StalledDownloads = FtpTestServer::TransferFault {10'000, FtpTestServer::Every, {}};
    QVERIFY2(server.Start(options), qPrintable(server.ErrorText()));
    SyncJob job = MakeJob(u"/pub"_s, Folder->filePath(u"down/"_s), true);
    job.Host = server.Host();
    job.Port = server.Port();
    job.User = server.User();
    job.Pass = server.Password();
    job.PASV = true;
    OpenWindow({job, MakeJob(u"/other"_s, u"/l/other/"_s)});
    QCOMPARE(Window->Core().RunJobNow(0), SyncCore::ChangeResult::Done);
    QTRY_COMPARE_WITH_TIMEOUT(Cell(Row(0), JobListModel::NextRunColumn), u"正在同步"_s, 20'000);
    // Once the file name shows, the transfer has begun and its messages are reaching the row.
    QTRY_VERIFY_WITH_TIMEOUT(Cell(Row(0), JobListModel::StatusColumn).contains(u"a.txt"_s), 20'000);
    RightClick(Row(0));
    ModalAnswerer answerer(QMessageBox::Yes);
    Window->OnCommand(CommandId::DeleteJob);
    QCOMPARE(JobRows(), 1);
    // Ends the stalled transfer, so that its last messages arrive when the row has already gone.
    Window->Core().CancelRuns();
    // The run's late news lands nowhere: the row stays gone.
    QTest::qWait(CMainDlg::RefreshMilliseconds + 500);
    QCOMPARE(JobRows(), 1);
    QCOMPARE(Cell(Window->Jobs().index(0, 0), JobListModel::RemoteColumn), u"/other"_s);
    QCOMPARE(RemoteDirs(*ReadBack(JobFilePath())), QStringList {u"/other"_s});
}

void CMainDlgTest::exitSavesAndCloses()
{
    OpenWindow({MakeJob(u"/a"_s, u"/l/a/"_s)});
    Window->OnCommand(CommandId::Exit);
    // Leaving through the menu ends the dialog as accepted, with the job still on disk.
    QCOMPARE(Window->result(), int(QDialog::Accepted));
    QVERIFY(!Window->isVisible());
    QCOMPARE(RemoteDirs(*ReadBack(JobFilePath())), QStringList {u"/a"_s});
}

void CMainDlgTest::theWindowGrowsFromItsSizeAndRemembersIt()
{
    OpenWindow({MakeJob(u"/a"_s, u"/l/a/"_s)});
    // The size the window opens with while no other is stored; it is also the smallest one
    // allowed.
    const QSize designed = Window->size();
    QCOMPARE(Window->minimumSize(), designed);
    QVERIFY(Window->windowFlags() & Qt::WindowMaximizeButtonHint);
    const QSize browser = Window->BrowserControl().size();
    const QSize jobs = Window->JobListControl().size();
    const QSize larger = designed + QSize(300, 200);
    Window->resize(larger);
    // A window system may carry out a resize later, so the sizes are waited for rather than read
    // at once.
    QTRY_COMPARE(Window->size(), larger);
    QTRY_VERIFY(Window->BrowserControl().width() > browser.width());
    QVERIFY(Window->BrowserControl().height() > browser.height());
    QVERIFY(Window->JobListControl().height() > jobs.height());
    // Leaving stores the size. The old window is then destroyed before a new one opens on the same
    // job file.
    Window->OnCommand(CommandId::Exit);
    Window.reset();
    OpenWindow({});
    QCOMPARE(Window->size(), larger);
    // Nothing smaller than it was made for.
    Window->resize(designed / 2);
    // Half the size was asked for, and the minimum size holds it at the designed one.
    QCOMPARE(Window->size(), designed);
    Window->OnCommand(CommandId::Exit);
    // The settings are shared with the tests that follow, so the stored geometry is cleared to let
    // their windows open at the designed size.
    AppSettings().SetWindowGeometry({});
}

void CMainDlgTest::helpWithoutABrowserShowsTheAddress()
{
    // The offscreen platform has no desktop services: no browser opens.
    OpenWindow({});
    ModalAnswerer answerer;
    Window->OnCommand(CommandId::HelpPage);
    QCOMPARE(answerer.Texts(), QStringList {CMainDlg::NoBrowserMessage(AppSettings().HelpPage())});
    // The address stands in the message itself, so the user can still copy it into a browser.
    QVERIFY(answerer.Texts().value(0).contains(u"http"_s));
    QCOMPARE(answerer.Boxes().value(0).Title, u"Tarnwell"_s);
}

// Widgets need a QApplication, which this macro creates. The moc file is included because the test
// class is declared in this source file.
QTEST_MAIN(CMainDlgTest)
#include "tst_CMainDlg.moc"
