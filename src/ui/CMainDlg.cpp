/*
 * Builds the main window around two lists, the jobs and the remote browser, and turns menu items,
 * keys, clicks and tray commands into calls on the shared core. A click or key stores its row in
 * ClickedRow, and the command that follows looks up the job from that row. Reports of runs come
 * the other way, as events that update the job list and the tray. OpenWindow must follow
 * construction: it loads the jobs, makes the tray icon and starts the worker and the timer. Exit
 * saves and ends the dialog.
 */
#include "ui/CMainDlg.h"

#include "core/AppSettings.h"
#include "jobs/JobFileGroup.h"
#include "ui/CAboutDlg.h"
#include "ui/CJobDetailDlg.h"
#include "ui/CServiceDlg.h"
#include "ui/CTaskDlg.h"
#include "ui/CTrayIcon.h"
#include "ui/CommandIds.h"
#include "ui/ConnectBar.h"
#include "ui/DialogUnits.h"
#include "ui/JobRowTexts.h"
#include "ui/ProgramIcon.h"
#include "ui/ProgramTitle.h"
#include "ui/RemoteBrowser.h"
#include "ui/ReportList.h"
#include "ui/ServiceManagerCall.h"
#include "ui/StatusCellDelegate.h"
#include "ui/SystemStatusArea.h"
#include "ui/WindowEvents.h"
#include "ui/WindowUpdates.h"
#include "update/UpdateSettings.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QUrl>
#include <QVBoxLayout>

#include <malloc.h>

CMainDlg::CMainDlg(const QString& jobFilePath, QWidget* parent)
    : QDialog(parent)
    , Events(this)
    , SharedCore(&Events, jobFilePath)
{
    setWindowTitle(WindowTitle());
    setWindowIcon(ProgramIcon());
    // A dialog has no minimise and maximise buttons by default. They are asked for here, and
    // minimising is also what changeEvent turns into hiding in the tray.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
        | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    BuildControls();
    BuildMenus();
    // Set up here but started by OpenWindow, once the job list has its columns.
    RefreshTimer.setInterval(RefreshMilliseconds);
    connect(&RefreshTimer, &QTimer::timeout, this, [this] {
        JobListView->RefreshJobList();
        ShowTrayState();
    });
    // Another program changed the job file: show its jobs without waiting for the timer.
    connect(&SharedCore, &SyncCore::JobsReloaded, this, [this] { JobListView->RefreshJobList(); }, Qt::QueuedConnection);
}

// The timer, the browser and the worker are stopped first, while the members they work with still
// exist. Members go before the base class deletes the child widgets, so the models are gone before
// the lists that showed them.
CMainDlg::~CMainDlg()
{
    RefreshTimer.stop();
    BrowserView->Abort();
    SharedCore.StopWorker();
}

QString CMainDlg::WindowTitle()
{
    return QStringLiteral("Tarnwell v1.2");
}

QString CMainDlg::DeleteQuestion()
{
    return QStringLiteral("确认删除吗？");
}

QString CMainDlg::NotEnabledMessage()
{
    return QStringLiteral("任务还未启用，请先作'启用任务'操作。");
}

QString CMainDlg::SaveFailedMessage(const QString& error)
{
    return QStringLiteral("任务文件无法保存，改动没有生效：%1").arg(error);
}

// Both texts go in with one arg call, which replaces the markers in a single pass. With two calls
// in a row, a path such as /data/%2 would get the error text put inside it.
QString CMainDlg::UnreadableMessage(const QString& path, const QString& error)
{
    return QStringLiteral("无法读取任务文件 %1：%2").arg(path, error);
}

QString CMainDlg::OutsiderMessage()
{
    return QStringLiteral("只有 %1 组的成员才能查看和修改本机的任务。请管理员运行“%2”，然后重新登录。")
        .arg(QString::fromLatin1(JobFileGroup::GroupName), JobFileGroup::AddMemberCommand());
}

// Creates both lists and the connect bar and wires their signals; the columns are left to
// OpenWindow. BrowserRows must exist before BrowserView, which takes it by reference, and before
// the note, which lies on its viewport.
void CMainDlg::BuildControls()
{
    const DialogUnits units(font());
    JobRows = new ReportList(this);
    JobRows->setAccessibleName(QStringLiteral("任务列表"));
    // Job rows have no child rows: no room is kept for the fold marks.
    JobRows->setRootIsDecorated(false);
    JobRows->setMinimumSize(units.Size(510, 89));
    JobRows->setItemDelegateForColumn(JobListModel::StatusColumn, new StatusCellDelegate(JobRows));
    JobListView = std::make_unique<JobListModel>(SharedCore.Table(), &SharedCore.History());
    connect(JobRows, &ReportList::RightPressed, this, &CMainDlg::OnJobRightPressed);
    connect(JobRows, &ReportList::DoubleClicked, this, [this](const QModelIndex& row, const QPoint&) { OnJobDoubleClicked(row); });
    connect(JobRows, &ReportList::KeyPressedOnRow, this, &CMainDlg::OnJobKey);

    auto* rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    auto* browserArea = new QWidget(this);
    ConnectRow = new ConnectBar(AppSettings().HelpPage(), browserArea);
    connect(ConnectRow, &ConnectBar::ConnectPressed, this, &CMainDlg::ConnectFromBar);
    connect(ConnectRow, &ConnectBar::HelpPressed, this, [this] { OnCommand(CommandId::HelpPage); });
    connect(ConnectRow, &ConnectBar::CancelPressed, this, [this] { BrowserView->CancelConnect(); });
    BrowserRows = new ReportList(browserArea);
    BrowserRows->setAccessibleName(QStringLiteral("远程目录"));
    BrowserRows->setMinimumSize(units.Size(510, 216));
    BrowserView = std::make_unique<RemoteBrowser>(*BrowserRows);
    // A trusted key is kept for the bar's server, and the connect made again with it.
    connect(BrowserView.get(), &RemoteBrowser::HostKeyTrusted, this, [this](const QString& fingerprint) {
        // The order matters: the new connect takes its server from the bar, so the key has to be
        // there first.
        ConnectRow->PinHostKey(fingerprint);
        BrowserView->ConnectBrowser(ConnectRow->Values());
    });
    // Over the empty browser while a connect is under way.
    ConnectingNote = new QLabel(BrowserRows->viewport());
    ConnectingNote->setAccessibleName(QStringLiteral("连接状态"));
    ConnectingNote->hide();
    // The layout keeps the note centred when the list is resized.
    auto* overlay = new QVBoxLayout(BrowserRows->viewport());
    overlay->addWidget(ConnectingNote, 0, Qt::AlignCenter);
    connect(BrowserView.get(), &RemoteBrowser::ConnectingChanged, this, [this](bool connecting) {
        ConnectRow->ShowConnecting(connecting);
        ConnectingNote->setText(RemoteBrowser::ConnectingText(BrowserView->ConnectingHost()));
        ConnectingNote->setVisible(connecting);
    });
    connect(BrowserRows, &ReportList::RightPressed, this, &CMainDlg::OnBrowserRightPressed);
    connect(BrowserRows, &ReportList::DoubleClicked, this,
        [this](const QModelIndex& row, const QPoint&) { OnBrowserDoubleClicked(row); });
    // Return is the one key acted on here; Delete, F2 and F5 belong to the job list and do nothing
    // on a browser row.
    connect(BrowserRows, &ReportList::KeyPressedOnRow, this, [this](const QModelIndex& row, int key) {
        if (key == Qt::Key_Return)
            OpenBrowserRow(row);
    });
    auto* browserLayout = new QVBoxLayout(browserArea);
    browserLayout->setContentsMargins(0, units.Y(3), 0, 0);
    browserLayout->setSpacing(units.Y(3));
    browserLayout->addWidget(ConnectRow);
    browserLayout->addWidget(BrowserRows, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(units.X(7), 0, units.X(7), units.Y(7));
    layout->setSpacing(units.Y(3));
    layout->addWidget(rule);
    // Both lists grow with the window, the browser more.
    layout->addWidget(browserArea, 5);
    layout->addWidget(JobRows, 2);
}

// The id is kept twice: the click handler captures it to run the command, and the action's data
// holds it so that MenuAction can find the item again.
QAction* CMainDlg::AddCommand(QMenu* menu, const QString& text, int id)
{
    QAction* action = menu->addAction(text);
    action->setData(id);
    connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    return action;
}

// Must run after BuildControls, because the layout made there is what takes the menu bar.
void CMainDlg::BuildMenus()
{
    auto* bar = new QMenuBar(this);
    bar->setAccessibleName(QStringLiteral("菜单"));
    QMenu* file = bar->addMenu(QStringLiteral("文件(&F)"));
    AddCommand(file, QStringLiteral("退出(&X)"), CommandId::Exit);

    SettingsMenu = bar->addMenu(QStringLiteral("设置(&S)"));
    AddCommand(SettingsMenu, QStringLiteral("最小化时到托盘(&M)"), CommandId::ToggleMini2Tray)->setCheckable(true);
    SettingsMenu->addSeparator();
    QAction* service = AddCommand(SettingsMenu, QStringLiteral("注册为NT服务方式启动 ..."), CommandId::ServiceSetup);
    service->setCheckable(true);
    MarkServiceInstalled(service);
    // A click flips both the check mark and the flag, but SetMini2Tray changes the flag alone.
    // Setting the mark from the flag each time the menu opens brings the two together again.
    connect(SettingsMenu, &QMenu::aboutToShow, this,
        [this] { MenuAction(CommandId::ToggleMini2Tray)->setChecked(Mini2TrayOn); });

    QMenu* help = bar->addMenu(QStringLiteral("帮助(&H)"));
    AddCommand(help, QStringLiteral("检查更新(&U)"), CommandId::CheckForUpdate);
    help->addSeparator();
    AddCommand(help, QStringLiteral("使用帮助(&O)"), CommandId::HelpPage);
    AddCommand(help, QStringLiteral("软件主页(&W)"), CommandId::HomePage);
    help->addSeparator();
    AddCommand(help, QStringLiteral("关于Tarnwell(&A)..."), CommandId::About);

    layout()->setMenuBar(bar);
    // It opens at its designed size, which is also the least it can be; it may grow and be maximised.
    const DialogUnits units(font());
    // The designed height covers the content, so the menu bar's own height is added; otherwise the
    // bar would take its room from the lists. OpenWindow may later replace this size with the
    // remembered one.
    const QSize designed(units.X(524), units.Y(344) + bar->sizeHint().height());
    setMinimumSize(designed);
    resize(designed);
}

WindowUpdates* CMainDlg::Updates() const
{
    return UpdateNews.get();
}

// Finds an item by the id in its data, searching the bar's children at any depth. Actions that
// open a menu are passed over. The result is null when no item carries the id, so a caller that
// uses it unchecked must ask for one that BuildMenus has added.
QAction* CMainDlg::MenuAction(int id) const
{
    // The menu bar's own: the tray menu, also the window's, carries some of the same commands.
    const QList<QAction*> actions = layout()->menuBar()->findChildren<QAction*>();
    for (QAction* action : actions) {
        if (action->data().toInt() == id && !action->menu())
            return action;
    }
    return nullptr;
}

// Has to come before OpenWindow to take effect: that makes a system status area when none was
// given, and hands the area to the tray icon by reference.
void CMainDlg::UseStatusArea(std::unique_ptr<StatusArea> area)
{
    DesktopStatusArea = std::move(area);
}

// Returns false when the job file could not be read. The window is still set up then, with the
// browser and the timer working, but the worker is not started and Exit does not save, so a file
// that could not be read is not overwritten on the way out.
bool CMainDlg::OpenWindow()
{
    ReadOnly = !SharedCore.Load();
    if (ReadOnly) {
        QString message = UnreadableMessage(SharedCore.JobFilePath(), SharedCore.ErrorString());
        if (JobFileGroup::IsOutsider(SharedCore.JobFilePath()))
            message += u'\n' + OutsiderMessage();
        QMessageBox::warning(this, ProgramTitle(), message);
    }
    SharedCore.FollowJobFile();
    if (!DesktopStatusArea)
        DesktopStatusArea = std::make_unique<SystemStatusArea>();
    // The size and place the user gave it last time.
    restoreGeometry(AppSettings().WindowGeometry());
    // Noted after the restore, so that RememberGeometry compares with the size the user was first
    // given and not with the designed one.
    OpenedSize = size();
    OpenedMaximized = isMaximized();
    TrayIcon = std::make_unique<CTrayIcon>(*DesktopStatusArea, this);
    connect(TrayIcon.get(), &CTrayIcon::Command, this, &CMainDlg::OnCommand);
    TrayIcon->Create(QStringLiteral("Tarnwell Service"), ProgramIcon());
    BrowserView->DefineColumns();
    StartUpdates();
    JobListView->DefineColumns(*JobRows);
    JobRows->setFocus();
    JobListView->RefreshJobList();
    if (!ReadOnly)
        SharedCore.StartWorker();
    RefreshTimer.start();
    return !ReadOnly;
}

bool CMainDlg::IsReadOnly() const
{
    return ReadOnly;
}

bool CMainDlg::Mini2Tray() const
{
    return Mini2TrayOn;
}

void CMainDlg::SetMini2Tray(bool on)
{
    Mini2TrayOn = on;
}

SyncCore& CMainDlg::Core()
{
    return SharedCore;
}

ReportList& CMainDlg::JobListControl()
{
    return *JobRows;
}

JobListModel& CMainDlg::Jobs()
{
    return *JobListView;
}

QModelIndex CMainDlg::CurrentRow() const
{
    return ClickedRow;
}

ReportList& CMainDlg::BrowserControl()
{
    return *BrowserRows;
}

RemoteBrowser& CMainDlg::Browser()
{
    return *BrowserView;
}

ConnectBar& CMainDlg::Bar()
{
    return *ConnectRow;
}

CTrayIcon* CMainDlg::Tray()
{
    return TrayIcon.get();
}

// The runs report through custom events, and the check of the type is what makes each static_cast
// valid. A handled event returns true and goes no further; all others are left to the dialog.
bool CMainDlg::event(QEvent* event)
{
    if (event->type() == WM_SYNC_STATUS) {
        JobListView->ShowStatus(static_cast<SyncStatusEvent*>(event)->Slot);
        return true;
    }
    if (event->type() == TransferProgressEvent::EventType()) {
        const auto* progress = static_cast<TransferProgressEvent*>(event);
        JobListView->ShowProgress(progress->Slot, progress->Name, progress->Done, progress->Total);
        return true;
    }
    if (event->type() == TransferRateEvent::EventType()) {
        const auto* rate = static_cast<TransferRateEvent*>(event);
        JobListView->ShowRate(rate->Slot, rate->BytesPerSecond);
        return true;
    }
    if (event->type() == RunFinishedEvent::EventType()) {
        const auto* finished = static_cast<RunFinishedEvent*>(event);
        JobListView->ShowRunFinished(finished->Slot, finished->Outcome);
        NoteRunFinished(finished->Slot, finished->Outcome);
        return true;
    }
    if (event->type() == WM_NEW_JOB) {
        NewJobFromRow(*static_cast<NewJobEvent*>(event));
        return true;
    }
    return QDialog::event(event);
}

// With the option off, the close box does nothing at all. With it on but no status area, the
// window is minimised instead of hidden, because there would be no icon to bring a hidden window
// back.
void CMainDlg::closeEvent(QCloseEvent* event)
{
    // The program ends only through the exit command; the close box hides
    // the window when the option asks for it.
    event->ignore();
    if (!Mini2TrayOn)
        return;
    if (TrayIcon && TrayIcon->IsAvailable())
        HideToTray();
    else
        showMinimized();
}

// The hiding is queued, so the window is not hidden in the middle of its own change of state. When
// closeEvent minimises for want of a status area, the check of IsAvailable fails here too and the
// window stays on the taskbar.
void CMainDlg::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // Without a status area the window stays minimised on the taskbar.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && Mini2TrayOn && TrayIcon
        && TrayIcon->IsAvailable())
        QMetaObject::invokeMethod(this, &CMainDlg::HideToTray, Qt::QueuedConnection);
}

void CMainDlg::HideToTray()
{
    // The icon comes first, so that the window does not vanish before there is something to bring
    // it back.
    if (Mini2TrayOn)
        TrayIcon->ShowIcon(true);
    // Still minimised while hidden: ShowFromTray brings it back normal. Clearing the
    // state here would map the window again on X11.
    hide();
    // The hidden program gives back the memory it does not need.
    malloc_trim(0);
    // ShowFirstInstance goes by this flag, which tells a window hidden in the tray from one that
    // is just minimised on the taskbar.
    WindowShown = false;
}

void CMainDlg::ShowFromTray()
{
    if (Mini2TrayOn)
        TrayIcon->ShowIcon(false);
    if (isMinimized())
        showNormal();
    else
        show();
    // Showing a window does not by itself put it in front of others or give it the keyboard.
    raise();
    activateWindow();
    WindowShown = true;
}

bool CMainDlg::WindowIsShown() const
{
    return WindowShown;
}

void CMainDlg::reject()
{
    // Escape cancels a connect under way; otherwise it is ignored, as the close box is.
    BrowserView->CancelConnect();
}

// Menu bar, tray, context menus and job keys meet here with an id. The job commands carry no row
// of their own and work on ClickedRow, so it must be set before they are sent. An id without a
// case is ignored.
void CMainDlg::OnCommand(int id)
{
    switch (id) {
    case CommandId::ShowFromTray:
        ShowFromTray();
        break;
    case CommandId::ToggleJob:
        ToggleCurrentJob();
        break;
    case CommandId::RunJobNow:
        RunCurrentJobNow();
        break;
    case CommandId::DeleteJob:
        DeleteCurrentJob();
        break;
    case CommandId::HomePage:
        OpenPage(AppSettings().HomePage());
        break;
    case CommandId::About:
        ShowAbout();
        break;
    case CommandId::EditJob:
        EditCurrentJob();
        break;
    case CommandId::JobHistory:
        ShowCurrentJobHistory();
        break;
    case CommandId::ToggleMini2Tray:
        Mini2TrayOn = !Mini2TrayOn;
        break;
    case CommandId::Exit:
        Exit();
        break;
    case CommandId::HelpPage:
        OpenPage(AppSettings().HelpPage());
        break;
    case CommandId::NewDownloadJob:
        PostNewJob(false);
        break;
    case CommandId::NewUploadJob:
        PostNewJob(true);
        break;
    case CommandId::BrowseJobSite:
        BrowseCurrentJobSite();
        break;
    case CommandId::ServiceSetup:
        RunServiceSetup();
        break;
    case CommandId::CheckForUpdate:
        // Null until OpenWindow has called StartUpdates.
        if (UpdateNews)
            UpdateNews->CheckByUser();
        break;
    default:
        break;
    }
}

QString CMainDlg::NoBrowserMessage(const QString& address)
{
    return QStringLiteral("无法打开网页浏览器。请在浏览器中打开以下地址：\n%1").arg(address);
}

void CMainDlg::OpenPage(const QString& address)
{
    if (QDesktopServices::openUrl(QUrl(address)))
        return;
    // Without a browser to show it, the address is at least there to copy.
    QMessageBox box(QMessageBox::Information, ProgramTitle(), NoBrowserMessage(address), QMessageBox::Ok, this);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.exec();
}

// A hidden window comes back just as it does from the tray. For a window already shown, the tray
// icon is left alone, and the window is restored if minimised and brought forward.
void CMainDlg::ShowFirstInstance()
{
    if (!WindowShown) {
        ShowFromTray();
        return;
    }
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

// These actions carry an id but, unlike those of AddCommand, are not connected to OnCommand:
// RunChosenCommand sends the choice, and a connection here would run it twice. The unique_ptr
// deletes the menu after use, so that menus do not pile up as children of the window.
std::unique_ptr<QMenu> CMainDlg::MakeJobMenu(const QModelIndex& row)
{
    auto menu = std::make_unique<QMenu>(this);
    menu->setAccessibleName(QStringLiteral("任务菜单"));
    const auto add = [&](const QString& text, int id) {
        QAction* action = menu->addAction(text);
        action->setData(id);
        return action;
    };
    // The item follows the job's own enabled state, not what a cell shows.
    const int slot = JobListView->FindRowJob(row);
    // A row without a job gives a negative slot, which must not reach the table, so the text is
    // then that of a default SyncJob.
    add(JobRowTexts::ToggleMenuText(slot < 0 ? SyncJob() : SharedCore.Table().Slot(slot)), CommandId::ToggleJob);
    menu->addSeparator();
    add(QStringLiteral("立即执行"), CommandId::RunJobNow);
    menu->addSeparator();
    add(QStringLiteral("删除任务"), CommandId::DeleteJob);
    menu->addSeparator();
    add(QStringLiteral("编辑属性"), CommandId::EditJob);
    add(QStringLiteral("运行记录"), CommandId::JobHistory);
    menu->addSeparator();
    add(QStringLiteral("浏览该站"), CommandId::BrowseJobSite);
    return menu;
}

std::unique_ptr<QMenu> CMainDlg::MakeBrowserMenu(const QModelIndex& row)
{
    auto menu = std::make_unique<QMenu>(this);
    menu->setAccessibleName(QStringLiteral("远程目录菜单"));
    QAction* download = menu->addAction(QStringLiteral("下载同步"));
    download->setData(CommandId::NewDownloadJob);
    menu->addSeparator();
    QAction* upload = menu->addAction(QStringLiteral("上传同步"));
    upload->setData(CommandId::NewUploadJob);
    // A file is only fetched; folders are what an upload fills.
    upload->setEnabled(!BrowserView->IsFileRow(row));
    return menu;
}

// The command is sent after exec() has returned, not from the signal, so a dialog it opens finds
// the menu already closed. The chosen action belongs to the menu, which the caller's temporary
// keeps alive until this call ends.
void CMainDlg::RunChosenCommand(QMenu& menu, const QPoint& position)
{
    // An item triggered from outside (a screen reader's action) is chosen as a click is:
    // exec() alone would return nothing and leave the menu open.
    const QAction* chosen = nullptr;
    connect(&menu, &QMenu::triggered, &menu, [&menu, &chosen](const QAction* action) {
        chosen = action;
        menu.close();
    });
    menu.exec(position);
    if (chosen)
        OnCommand(chosen->data().toInt());
}

// A press beside the rows opens no menu and leaves ClickedRow as it was. That field is shared by
// both lists, so it holds the row last used in either of them.
void CMainDlg::OnBrowserRightPressed(const QModelIndex& row, const QPoint& position)
{
    if (!row.isValid())
        return;
    ClickedRow = row;
    BrowserRows->SelectRow(row);
    RunChosenCommand(*MakeBrowserMenu(row), position);
}

void CMainDlg::OnBrowserDoubleClicked(const QModelIndex& row)
{
    if (!row.isValid())
        return;
    ClickedRow = row;
    BrowserView->ListBrowserRow(row);
}

void CMainDlg::OpenBrowserRow(const QModelIndex& row)
{
    ClickedRow = row;
    // A folder listed already folds and unfolds, as a double click does.
    if (BrowserView->Model().rowCount(row) > 0)
        BrowserRows->setExpanded(row, !BrowserRows->isExpanded(row));
    else
        BrowserView->ListBrowserRow(row);
}

// Reads the controls before connecting; when they cannot be read, the user gets the message about
// the port and no connect is made. BrowseCurrentJobSite comes through here too, so a job's values
// pass the same check as typed ones.
void CMainDlg::ConnectFromBar()
{
    if (!ConnectRow->ReadControls()) {
        QMessageBox::warning(this, ProgramTitle(), ConnectBar::PortMessage());
        return;
    }
    BrowserView->ConnectBrowser(ConnectRow->Values());
}

// Posts the row's id and not its index, because the rows can change before the event is handled.
// An id of 0 stands for no row, and then nothing is posted.
void CMainDlg::PostNewJob(bool upload)
{
    const quint64 row = BrowserView->RowId(ClickedRow);
    if (row != 0)
        QCoreApplication::postEvent(this, new NewJobEvent(row, upload));
}

void CMainDlg::NewJobFromRow(const NewJobEvent& request)
{
    // The id is turned back into an index now; if the row has gone meanwhile, the request is
    // dropped.
    const QModelIndex row = BrowserView->RowOfId(request.RowId);
    if (!row.isValid())
        return;
    // The server as the bar was last read, not what was typed since.
    const ListingServer& server = ConnectRow->Values();
    const std::unique_ptr<CTaskDlg> dialog = MakeTaskDialog();
    dialog->SetNewJob(BrowserView->RowPath(row), server, BrowserView->IsFileRow(row), request.Upload);
    dialog->exec();
    JobListView->RefreshJobList();
}

void CMainDlg::BrowseCurrentJobSite()
{
    // ClickedRow may belong to the browser's list, and such an index means nothing to the job
    // model.
    if (ClickedRow.model() != JobListView.get())
        return;
    const int slot = JobListView->FindRowJob(ClickedRow);
    if (slot < 0)
        return;
    const SyncJob job = SharedCore.Table().Slot(slot);
    // The values are matched by position, so their order has to follow what Fill takes. Swapping
    // two texts, such as Host and User, would still compile.
    ConnectRow->Fill({job.Host, job.User, job.Pass, job.Port, job.PASV, job.TLS, job.TLSFingerprint, job.Protocol,
        job.SSHHostKey, job.SSHKeyFile, job.SSHKeyPass});
    ConnectFromBar();
}

// Keeps one error for the tray, that of the latest failed run; a stopped run neither sets nor
// clears it. If slot 2 fails and then slot 5, LastErrorSlot is 5: a good run of slot 2 leaves the
// text as it is, and a good run of slot 5 clears it.
void CMainDlg::NoteRunFinished(int slot, const RunOutcome& outcome)
{
    if (outcome.Kind == RunOutcomeKind::Stopped)
        return;
    if (outcome.Succeeded()) {
        // The job that failed last has now run well: its error is over.
        if (slot == LastErrorSlot) {
            LastErrorSlot = -1;
            LastRunError.clear();
            ShowTrayState();
        }
        return;
    }
    const QString remote = SharedCore.Table().Slot(slot).RemoteDir;
    LastErrorSlot = slot;
    LastRunError = remote + u' ' + RunOutcomeText(outcome);
    ShowTrayState();
    // Once for each failed run, while nobody looks at the window.
    if (TrayIcon && TrayIcon->IsShown())
        TrayIcon->NotifyFailure(remote, RunOutcomeText(outcome));
}

// A job counts here when its slot is in use, it is enabled and its NextRun is 0. With three
// enabled jobs whose NextRun is 0, 0 and 900, the tray is given 2. The timer calls this on each
// tick, and NoteRunFinished calls it at once when the error changes.
void CMainDlg::ShowTrayState()
{
    if (!TrayIcon)
        return;
    int running = 0;
    for (int slot = 0; slot < JobTable::MaxJobs; ++slot) {
        const SyncJob job = SharedCore.Table().Slot(slot);
        if (job.IsInUse() && job.Enabled && job.NextRun == 0)
            ++running;
    }
    TrayIcon->ShowJobState(running, LastRunError);
}

void CMainDlg::OnJobRightPressed(const QModelIndex& row, const QPoint& position)
{
    if (!row.isValid())
        return;
    ClickedRow = row;
    JobRows->SelectRow(row);
    RunChosenCommand(*MakeJobMenu(row), position);
}

void CMainDlg::OnJobDoubleClicked(const QModelIndex& row)
{
    if (!row.isValid())
        return;
    ClickedRow = row;
    OnCommand(CommandId::JobHistory);
}

// The row is stored first because the commands take it from ClickedRow. Return does what a double
// click does, and the other keys stand for items of the job menu.
void CMainDlg::OnJobKey(const QModelIndex& row, int key)
{
    ClickedRow = row;
    switch (key) {
    case Qt::Key_Return:
        OnCommand(CommandId::JobHistory);
        break;
    case Qt::Key_Delete:
        OnCommand(CommandId::DeleteJob);
        break;
    case Qt::Key_F2:
        OnCommand(CommandId::EditJob);
        break;
    case Qt::Key_F5:
        OnCommand(CommandId::RunJobNow);
        break;
    default:
        break;
    }
}

void CMainDlg::ShowCurrentJobHistory()
{
    const int slot = JobListView->FindRowJob(ClickedRow);
    if (slot < 0)
        return;
    // A copy, because the table can change while exec() runs its event loop, and the detail should
    // go on showing the job it was opened for.
    const SyncJob job = SharedCore.Table().Slot(slot);
    CJobDetailDlg detail(job, SharedCore.History().Runs(job), this);
    if (detail.exec() != CJobDetailDlg::EditRequested)
        return;
    // The row may have gone, or shown another job, while the detail was open.
    if (JobListView->FindRowJob(ClickedRow) == slot)
        EditCurrentJob();
}

// Gives true when the change was done, and shows the core's error when it could not be saved.
// Other results give false without a message, so a caller that must react to them has to test the
// return value.
bool CMainDlg::Saved(SyncCore::ChangeResult result)
{
    if (result == SyncCore::ChangeResult::SaveFailed) {
        QMessageBox::warning(this, ProgramTitle(), SaveFailedMessage(SharedCore.ErrorString()));
        return false;
    }
    return result == SyncCore::ChangeResult::Done;
}

void CMainDlg::ToggleCurrentJob()
{
    const int slot = JobListView->FindRowJob(ClickedRow);
    if (slot < 0)
        return;
    // Called for its message alone: the list is refreshed whatever the result, to show the state
    // the core now has.
    Saved(SharedCore.ToggleJob(slot));
    JobListView->RefreshJobList();
}

void CMainDlg::RunCurrentJobNow()
{
    const int slot = JobListView->FindRowJob(ClickedRow);
    if (slot < 0)
        return;
    // Checked before the core is asked, so that the user is told why the job does not start.
    if (!SharedCore.Table().Slot(slot).Enabled) {
        QMessageBox::information(this, ProgramTitle(), NotEnabledMessage());
        return;
    }
    Saved(SharedCore.RunJobNow(slot));
    JobListView->RefreshJobList();
}

void CMainDlg::DeleteCurrentJob()
{
    if (JobListView->FindRowJob(ClickedRow) < 0)
        return;
    // No is the default button, so pressing Return straight after the Delete key removes nothing.
    const auto answer = QMessageBox::question(this, ProgramTitle(), DeleteQuestion(),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // The row may have gone, or shown another job, while the question was open.
    const int slot = JobListView->FindRowJob(ClickedRow);
    if (slot < 0)
        return;
    if (Saved(SharedCore.DeleteJob(slot)))
        JobListView->RefreshJobList();
}

// The dialog gets a copy of the job and its slot, and stores changes itself through the callback
// from MakeTaskDialog. That is why the result of exec() is not looked at and the list is refreshed
// in either case.
void CMainDlg::EditCurrentJob()
{
    const int slot = JobListView->FindRowJob(ClickedRow);
    if (slot < 0)
        return;
    const std::unique_ptr<CTaskDlg> dialog = MakeTaskDialog();
    dialog->SetExistingJob(slot, SharedCore.Table().Slot(slot));
    dialog->exec();
    JobListView->RefreshJobList();
}

// Makes the dialog for new and existing jobs alike; the caller must fill it with SetNewJob or
// SetExistingJob before showing it.
std::unique_ptr<CTaskDlg> CMainDlg::MakeTaskDialog()
{
    return std::make_unique<CTaskDlg>(
        [this](const SyncJob& job, int openedFrom, int* stored, QString* error) {
            // The error text is fetched right after StoreJob, before another call on the core can
            // change it. It is written on success as well, so the error pointer must not be null.
            const SyncCore::ChangeResult result = SharedCore.StoreJob(job, openedFrom, stored);
            *error = SharedCore.ErrorString();
            return result;
        },
        AppSettings().HelpPage(), this);
}

void CMainDlg::MarkServiceInstalled(QAction* item)
{
    // The check mark shows whether the service is installed, asked off this thread each time the menu opens.
    connect(SettingsMenu, &QMenu::aboutToShow, item, [item] {
        // Each opening of the menu makes a new query, which is deleted once it has answered. Until
        // then the item keeps the mark it had. With the item as context of both connections, a
        // late answer cannot reach a deleted item.
        auto* query = new ServiceManagerCall(ServiceManagerCall::SystemManager(), item);
        connect(query, &ServiceManagerCall::InstalledKnown, item, [item, query](bool installed) {
            item->setChecked(installed);
            query->deleteLater();
        });
        query->AskInstalled();
    });
}

void CMainDlg::RunServiceSetup()
{
    CServiceDlg dialog(ServiceManagerCall::SystemManager(), AppSettings().HelpPage(), this);
    dialog.exec();
}

void CMainDlg::ShowAbout()
{
    CAboutDlg about(AppSettings().HomePage(), this);
    about.exec();
}

void CMainDlg::RememberGeometry()
{
    // A window left as it opened writes nothing into the user's settings.
    if (size() == OpenedSize && isMaximized() == OpenedMaximized)
        return;
    AppSettings().SetWindowGeometry(saveGeometry());
}

// A failed save is reported but does not hold up the exit. The dialog is ended with accept(),
// since reject() is overridden to cancel a connect and closeEvent ignores the close.
void CMainDlg::Exit()
{
    if (TrayIcon)
        TrayIcon->ShowIcon(false);
    RememberGeometry();
    BrowserView->Abort();
    if (!ReadOnly && !SharedCore.Save())
        QMessageBox::warning(this, ProgramTitle(), SaveFailedMessage(SharedCore.ErrorString()));
    RefreshTimer.stop();
    accept();
}

// The signal is connected before Start, so that no launch goes unheard. Leaving through the exit
// command means that the geometry and the jobs are dealt with as in an exit by the user.
void CMainDlg::StartUpdates()
{
    UpdateNews = std::make_unique<WindowUpdates>(this, UpdateSettings().Config());
    // The new program waits for this one to end before it replaces it.
    connect(UpdateNews.get(), &WindowUpdates::NewProgramLaunched, this, [this] { OnCommand(CommandId::Exit); });
    UpdateNews->Start();
}
