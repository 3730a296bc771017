#include "ui/CMainDlg.h"

#include "core/AppSettings.h"
#include "ui/CAboutDlg.h"
#include "ui/CTaskDlg.h"
#include "ui/CommandIds.h"
#include "ui/DialogUnits.h"
#include "ui/JobRowTexts.h"
#include "ui/ProgramIcon.h"
#include "ui/ReportList.h"
#include "ui/StatusCellDelegate.h"
#include "ui/WindowEvents.h"
#include "ui/WindowUpdates.h"
#include "update/UpdateSettings.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QUrl>
#include <QVBoxLayout>

CMainDlg::CMainDlg(const QString& jobFilePath, QWidget* parent)
    : QDialog(parent)
    , Events(this)
    , SharedCore(&Events, jobFilePath)
{
    setWindowTitle(WindowTitle());
    setWindowIcon(ProgramIcon());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
        | Qt::WindowCloseButtonHint);
    BuildControls();
    BuildMenus();
    RefreshTimer.setInterval(RefreshMilliseconds);
    connect(&RefreshTimer, &QTimer::timeout, this, [this] { JobListView->RefreshJobList(); });
    // Another program changed the job file: show its jobs without waiting for the timer.
    connect(&SharedCore, &SyncCore::JobsReloaded, this, [this] { JobListView->RefreshJobList(); }, Qt::QueuedConnection);
}

CMainDlg::~CMainDlg()
{
    RefreshTimer.stop();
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

void CMainDlg::BuildControls()
{
    const DialogUnits units(font());
    JobRows = new ReportList(this);
    JobRows->setAccessibleName(QStringLiteral("任务列表"));
    // Job rows have no child rows: no room is kept for the fold marks.
    JobRows->setRootIsDecorated(false);
    JobRows->setFixedSize(units.Size(510, 89));
    JobRows->setItemDelegateForColumn(JobList::StatusColumn, new StatusCellDelegate(JobRows));
    JobListView = std::make_unique<JobList>(*JobRows, SharedCore.Table());
    connect(JobRows, &ReportList::RightPressed, this, &CMainDlg::OnJobRightPressed);
    connect(JobRows, &ReportList::DoubleClicked, this, [this](QTreeWidgetItem* row, const QPoint&) { OnJobDoubleClicked(row); });
    connect(JobRows, &ReportList::RowAboutToBeDeleted, this, &CMainDlg::OnRowDeleted);

    auto* rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    // The connect bar and the remote browser go here.
    auto* browserArea = new QWidget(this);
    browserArea->setObjectName(QStringLiteral("browserArea"));
    browserArea->setFixedSize(units.Size(510, 238));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(units.X(7), 0, units.X(7), units.Y(7));
    layout->setSpacing(units.Y(3));
    layout->addWidget(rule);
    layout->addWidget(browserArea);
    layout->addWidget(JobRows);
    layout->addStretch();
}

QAction* CMainDlg::AddCommand(QMenu* menu, const QString& text, int id)
{
    QAction* action = menu->addAction(text);
    action->setData(id);
    connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    return action;
}

void CMainDlg::BuildMenus()
{
    auto* bar = new QMenuBar(this);
    bar->setAccessibleName(QStringLiteral("菜单"));
    QMenu* file = bar->addMenu(QStringLiteral("文件(&F)"));
    AddCommand(file, QStringLiteral("退出(&X)"), CommandId::Exit);

    SettingsMenu = bar->addMenu(QStringLiteral("设置(&S)"));
    AddCommand(SettingsMenu, QStringLiteral("最小化时到托盘(&M)"), CommandId::ToggleMini2Tray)->setCheckable(true);
    SettingsMenu->addSeparator();
    // Installing the service comes with service mode; until then the item is greyed.
    QAction* service = AddCommand(SettingsMenu, QStringLiteral("注册为NT服务方式启动 ..."), CommandId::ServiceSetup);
    service->setCheckable(true);
    service->setEnabled(false);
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
    const DialogUnits units(font());
    setFixedSize(units.X(524), units.Y(344) + bar->sizeHint().height());
}

WindowUpdates* CMainDlg::Updates() const
{
    return UpdateNews.get();
}

QAction* CMainDlg::MenuAction(int id) const
{
    const QList<QAction*> actions = findChildren<QAction*>();
    for (QAction* action : actions) {
        if (action->data().toInt() == id && !action->menu())
            return action;
    }
    return nullptr;
}

bool CMainDlg::OpenWindow()
{
    if (!SharedCore.Load()) {
        QMessageBox::critical(this, QCoreApplication::applicationName(),
            QStringLiteral("无法读取任务文件 %1：%2").arg(SharedCore.JobFilePath(), SharedCore.ErrorString()));
        return false;
    }
    StartUpdates();
    JobListView->DefineColumns();
    JobRows->setFocus();
    JobListView->RefreshJobList();
    SharedCore.StartWorker();
    RefreshTimer.start();
    return true;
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

JobList& CMainDlg::Jobs()
{
    return *JobListView;
}

QTreeWidgetItem* CMainDlg::CurrentRow() const
{
    return ClickedRow;
}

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
    if (event->type() == RunFinishedEvent::EventType()) {
        const auto* finished = static_cast<RunFinishedEvent*>(event);
        JobListView->ShowRunFinished(finished->Slot, finished->Outcome);
        return true;
    }
    return QDialog::event(event);
}

void CMainDlg::closeEvent(QCloseEvent* event)
{
    // The program ends only through the exit command.
    event->ignore();
}

void CMainDlg::reject()
{
    // Escape and cancel are ignored, for the same reason.
}

void CMainDlg::OnCommand(int id)
{
    switch (id) {
    case CommandId::ShowFromTray:
        ShowFirstInstance();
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
        QDesktopServices::openUrl(QUrl(AppSettings().HomePage()));
        break;
    case CommandId::About:
        ShowAbout();
        break;
    case CommandId::EditJob:
        EditCurrentJob();
        break;
    case CommandId::ToggleMini2Tray:
        Mini2TrayOn = !Mini2TrayOn;
        break;
    case CommandId::Exit:
        Exit();
        break;
    case CommandId::HelpPage:
        QDesktopServices::openUrl(QUrl(AppSettings().HelpPage()));
        break;
    case CommandId::CheckForUpdate:
        if (UpdateNews)
            UpdateNews->CheckByUser();
        break;
    default:
        // New jobs from the remote browser, browsing a job's site and the
        // service setup come with the parts that carry them out.
        break;
    }
}

void CMainDlg::ShowFirstInstance()
{
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
    WindowShown = true;
}

std::unique_ptr<QMenu> CMainDlg::MakeJobMenu(QTreeWidgetItem* row)
{
    auto menu = std::make_unique<QMenu>(this);
    menu->setAccessibleName(QStringLiteral("任务菜单"));
    const auto add = [&](const QString& text, int id) {
        QAction* action = menu->addAction(text);
        action->setData(id);
        return action;
    };
    add(JobRowTexts::ToggleMenuText(JobRows->CellText(row, JobList::NextRunColumn)), CommandId::ToggleJob);
    menu->addSeparator();
    add(QStringLiteral("立即执行"), CommandId::RunJobNow);
    menu->addSeparator();
    add(QStringLiteral("删除任务"), CommandId::DeleteJob);
    menu->addSeparator();
    add(QStringLiteral("编辑属性"), CommandId::EditJob);
    menu->addSeparator();
    // Browsing a job's server needs the remote browser; greyed until it is there.
    add(QStringLiteral("浏览该站"), CommandId::BrowseJobSite)->setEnabled(false);
    return menu;
}

void CMainDlg::OnJobRightPressed(QTreeWidgetItem* row, const QPoint& position)
{
    if (!row)
        return;
    ClickedRow = row;
    JobRows->SelectRow(row);
    const std::unique_ptr<QMenu> menu = MakeJobMenu(row);
    const QAction* chosen = menu->exec(position);
    if (chosen)
        OnCommand(chosen->data().toInt());
}

void CMainDlg::OnJobDoubleClicked(QTreeWidgetItem* row)
{
    if (!row)
        return;
    ClickedRow = row;
    OnCommand(CommandId::EditJob);
}

void CMainDlg::OnRowDeleted(QTreeWidgetItem* row)
{
    if (ClickedRow == row)
        ClickedRow = nullptr;
    JobListView->ForgetRow(row);
}

bool CMainDlg::Saved(SyncCore::ChangeResult result)
{
    if (result == SyncCore::ChangeResult::SaveFailed) {
        QMessageBox::warning(this, QCoreApplication::applicationName(), SaveFailedMessage(SharedCore.ErrorString()));
        return false;
    }
    return result == SyncCore::ChangeResult::Done;
}

void CMainDlg::ToggleCurrentJob()
{
    const int slot = JobListView->FindRowJob(ClickedRow);
    if (slot < 0)
        return;
    Saved(SharedCore.ToggleJob(slot));
    JobListView->RefreshJobList();
}

void CMainDlg::RunCurrentJobNow()
{
    const int slot = JobListView->FindRowJob(ClickedRow);
    if (slot < 0)
        return;
    if (!SharedCore.Table().Slot(slot).Enabled) {
        QMessageBox::information(this, QCoreApplication::applicationName(), NotEnabledMessage());
        return;
    }
    Saved(SharedCore.RunJobNow(slot));
    JobListView->RefreshJobList();
}

void CMainDlg::DeleteCurrentJob()
{
    if (JobListView->FindRowJob(ClickedRow) < 0)
        return;
    const auto answer = QMessageBox::question(this, QCoreApplication::applicationName(), DeleteQuestion(),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // The row may have gone, or shown another job, while the question was open.
    const int slot = JobListView->FindRowJob(ClickedRow);
    if (slot < 0)
        return;
    if (Saved(SharedCore.DeleteJob(slot)))
        JobRows->DeleteRow(ClickedRow);
}

void CMainDlg::EditCurrentJob()
{
    const int slot = JobListView->FindRowJob(ClickedRow);
    if (slot < 0)
        return;
    CTaskDlg dialog(
        [this](const SyncJob& job, int openedFrom, int* stored, QString* error) {
            const SyncCore::ChangeResult result = SharedCore.StoreJob(job, openedFrom, stored);
            *error = SharedCore.ErrorString();
            return result;
        },
        AppSettings().HelpPage(), this);
    dialog.SetExistingJob(slot, SharedCore.Table().Slot(slot));
    dialog.exec();
    JobListView->RefreshJobList();
}

void CMainDlg::ShowAbout()
{
    CAboutDlg about(AppSettings().HomePage(), this);
    about.exec();
}

void CMainDlg::Exit()
{
    if (!SharedCore.Save())
        QMessageBox::warning(this, QCoreApplication::applicationName(), SaveFailedMessage(SharedCore.ErrorString()));
    RefreshTimer.stop();
    accept();
}

void CMainDlg::StartUpdates()
{
    UpdateNews = std::make_unique<WindowUpdates>(this, UpdateSettings().Config());
    // The new program waits for this one to end before it replaces it.
    connect(UpdateNews.get(), &WindowUpdates::NewProgramLaunched, this, [this] { OnCommand(CommandId::Exit); });
    UpdateNews->Start();
}
