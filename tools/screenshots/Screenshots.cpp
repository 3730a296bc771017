// Renders the main window with a few jobs (one failed, as its run history
// says) at its first size and larger, a job's detail with its runs, the job
// dialog, the job list's context menu, the delete question, the remote
// browser listing a server with its menu on a file row and while it
// connects, the help address without a browser, the tray menu, the service
// dialog and the two update windows to PNG files, so the windows can be seen
// without a desktop.
//
// tarnwell-screenshots FOLDER [HOST PORT USER PASSWORD]: the server the browser lists.

#include "core/SyncCore.h"
#include "ui/CJobDetailDlg.h"
#include "ui/CMainDlg.h"
#include "ui/CServiceDlg.h"
#include "ui/CReplaceDlg.h"
#include "ui/CTaskDlg.h"
#include "ui/CTrayIcon.h"
#include "ui/CUpdateDlg.h"
#include "ui/ConnectBar.h"
#include "ui/QtChineseTexts.h"
#include "ui/RemoteBrowser.h"
#include "ui/ReportList.h"
#include "ui/WindowEvents.h"
#include "update/CSelfUpdater.h"

#include <QApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

SyncJob SampleJob(const QString& host, const QString& remote, const QString& local, bool upload, bool enabled)
{
    SyncJob job;
    job.IsFile = !local.endsWith(u'/');
    job.Host = host;
    job.Port = 21;
    job.User = QStringLiteral("demo");
    job.Pass = QStringLiteral("demo");
    job.RemoteDir = remote;
    job.LocalDir = local;
    job.Action = upload;
    job.Enabled = enabled;
    job.TmInterVal = 2 * 3600;
    job.NextRun = QDateTime::currentSecsSinceEpoch() + 5025;
    return job;
}

bool Save(QWidget& widget, const QDir& folder, const QString& name)
{
    const QString path = folder.filePath(name);
    const bool saved = widget.grab().save(path);
    QTextStream(saved ? stdout : stderr) << (saved ? "wrote " : "cannot write ") << path << Qt::endl;
    return saved;
}

// Lets the browser's thread answer, for at most a few seconds.
bool WaitForAnswers(const RemoteBrowser& browser)
{
    QElapsedTimer waited;
    waited.start();
    do
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    while (browser.IsBusy() && waited.elapsed() < 15'000);
    return !browser.IsBusy();
}

QModelIndex ChildNamed(const QModelIndex& row, const QString& name)
{
    const QAbstractItemModel* model = row.model();
    for (int child = 0; model && child < model->rowCount(row); ++child) {
        const QModelIndex index = model->index(child, RemoteBrowser::NameColumn, row);
        if (index.data().toString() == name)
            return index;
    }
    return {};
}

// Connects the browser to the server and opens two of its folders.
bool ListServer(CMainDlg& window, const QStringList& server)
{
    ListingServer settings;
    settings.Host = server[0];
    settings.Port = server[1].toUInt();
    settings.User = server[2];
    settings.Password = server[3];
    settings.Passive = true;
    window.Bar().Fill(settings);
    window.Bar().ConnectButton()->click();
    RemoteBrowser& browser = window.Browser();
    if (!WaitForAnswers(browser) || !browser.TopRow().isValid()) {
        QTextStream(stderr) << "the browser could not list " << server[0] << ":" << server[1] << Qt::endl;
        return false;
    }
    for (const QString& name : {QStringLiteral("pub"), QStringLiteral("文档")}) {
        browser.ListBrowserRow(ChildNamed(browser.TopRow(), name));
        WaitForAnswers(browser);
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    LoadQtChineseTexts(&application);
    const QDir output(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath());
    QDir().mkpath(output.path());

    QTemporaryDir folder;
    // Settings of its own, without an update server: drawing the window asks no one.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.filePath(QStringLiteral("config")));
    QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Bellwick Inc"), QStringLiteral("tarnwell"))
        .setValue(QStringLiteral("Settings/UpdateServer"), QString());
    const QString jobFile = folder.filePath(QStringLiteral("tarnwell.INI"));
    {
        // The jobs are stored the way the window stores them; the hosts are never contacted.
        SyncCore setup(nullptr, jobFile);
        setup.Load();
        const QList<SyncJob> jobs {
            SampleJob(QStringLiteral("ftp.bellwick.example"), QStringLiteral("/pub/releases"),
                QStringLiteral("/home/mei/下载/releases/"), false, true),
            SampleJob(QStringLiteral("files.example.cn"), QStringLiteral("/站点/图片"), QStringLiteral("/home/mei/图片/"),
                true, false),
            SampleJob(QStringLiteral("backup.example.org"), QStringLiteral("/backup/db.tar.gz"),
                QStringLiteral("/srv/backup/db.tar.gz"), false, true),
            SampleJob(QStringLiteral("mirror.example.net"), QStringLiteral("/mirror/docs"), QStringLiteral("/var/www/docs/"),
                false, true),
        };
        for (const SyncJob& job : jobs)
            setup.StoreJob(job);
        // The mirror's last run failed in an earlier session; its history says so.
        RunHistory history(jobFile);
        RunRecord run;
        run.Host = jobs[3].Host;
        run.RemoteDir = jobs[3].RemoteDir;
        run.LocalDir = jobs[3].LocalDir;
        run.Started = QDateTime::currentSecsSinceEpoch() - 9000;
        run.Ended = run.Started + 42;
        run.Bytes = 18'874'368;
        run.Outcome.Kind = RunOutcomeKind::Synced;
        run.Outcome.SyncedCount = 12;
        history.Append(run);
        run.Started += 7200;
        run.Ended = run.Started + 95;
        run.Bytes = 3'145'728;
        run.Outcome.Kind = RunOutcomeKind::NetworkError;
        run.Outcome.SyncedCount = 3;
        run.Outcome.Failures = {
            {QStringLiteral("/mirror/docs/manual/第三章 安装与配置.html"), QStringLiteral("与服务器的连接已断开")},
            {QStringLiteral("/mirror/docs/manual/images/overview-large.png"), QStringLiteral("网络错误：连接被对方重置（Connection reset by peer）")},
        };
        history.Append(run);
    }
    CMainDlg window(jobFile);
    if (!window.OpenWindow())
        return 1;
    SyncCore& core = window.Core();
    // Slot 0 runs a transfer, slot 1 is suspended, slot 3 failed its last run.
    SyncJob running = core.Table().Slot(0);
    running.NextRun = 0;
    running.StatusText = QStringLiteral("tarnwell-1.2-linux-x86_64.tar.xz");
    running.Exclude = QStringList {QStringLiteral("*.tmp"), QStringLiteral("/old/")};
    core.StoreJob(running, 0);
    window.Jobs().RefreshJobList();
    window.Jobs().ShowProgress(0, running.StatusText, 31'457'280, 73'400'320);
    window.Jobs().ShowRate(0, 524'288);
    window.show();
    QApplication::processEvents();

    bool saved = Save(window, output, QStringLiteral("main-window.png"));
    const QSize designed = window.size();
    window.resize(designed + QSize(420, 260));
    QApplication::processEvents();
    saved = Save(window, output, QStringLiteral("main-window-large.png")) && saved;
    window.resize(designed);
    QApplication::processEvents();

    const SyncJob mirror = core.Table().Slot(3);
    CJobDetailDlg detail(mirror, core.History().Runs(mirror), &window);
    detail.show();
    QApplication::processEvents();
    saved = Save(detail, output, QStringLiteral("job-detail.png")) && saved;
    detail.hide();

    QMessageBox question(QMessageBox::Question, QStringLiteral("Tarnwell"), CMainDlg::DeleteQuestion(),
        QMessageBox::Yes | QMessageBox::No, &window);
    question.show();
    QApplication::processEvents();
    saved = Save(question, output, QStringLiteral("delete-question.png")) && saved;
    question.hide();

    QMessageBox noBrowser(QMessageBox::Information, QStringLiteral("Tarnwell"),
        CMainDlg::NoBrowserMessage(QStringLiteral("https://www.bellwick.example/tarnwell/help/")), QMessageBox::Ok, &window);
    noBrowser.show();
    QApplication::processEvents();
    saved = Save(noBrowser, output, QStringLiteral("help-address.png")) && saved;
    noBrowser.hide();

    // A server that takes the connection and never greets: the browser says it connects.
    QTcpServer silent;
    if (silent.listen(QHostAddress::LocalHost)) {
        ListingServer stalled;
        stalled.Host = QStringLiteral("127.0.0.1");
        stalled.Port = silent.serverPort();
        stalled.User = QStringLiteral("demo");
        stalled.Password = QStringLiteral("demo");
        window.Bar().Fill(stalled);
        window.Bar().ConnectButton()->click();
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 300)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        saved = Save(window, output, QStringLiteral("connecting.png")) && saved;
        window.Browser().CancelConnect();
    }

    const QStringList server = QApplication::arguments().mid(2);
    if (server.size() == 4) {
        saved = ListServer(window, server) && saved;
        saved = Save(window, output, QStringLiteral("browser.png")) && saved;
        ReportList& rows = window.BrowserControl();
        const QModelIndex file
            = ChildNamed(ChildNamed(window.Browser().TopRow(), QStringLiteral("文档")), QStringLiteral("使用说明.txt"));
        if (file.isValid()) {
            rows.SelectRow(file);
            const std::unique_ptr<QMenu> browserMenu = window.MakeBrowserMenu(file);
            browserMenu->adjustSize();
            saved = Save(*browserMenu, output, QStringLiteral("browser-menu.png")) && saved;
        }
    }

    QMenu& trayMenu = window.Tray()->Menu();
    trayMenu.adjustSize();
    saved = Save(trayMenu, output, QStringLiteral("tray-menu.png")) && saved;

    const std::unique_ptr<QMenu> menu = window.MakeJobMenu(window.Jobs().RowOfSlot(0));
    menu->adjustSize();
    saved = Save(*menu, output, QStringLiteral("job-menu.png")) && saved;

    CTaskDlg dialog([](const SyncJob&, int, int*, QString*) { return SyncCore::ChangeResult::Done; }, {}, &window);
    dialog.SetExistingJob(0, core.Table().Slot(0));
    dialog.show();
    QApplication::processEvents();
    saved = Save(dialog, output, QStringLiteral("job-dialog.png")) && saved;

    // A bus that is not there: the dialog offers the install, and nothing on this machine is asked.
    SystemdServiceManager::Options noManager;
    noManager.BusAddress = QStringLiteral("unix:path=") + folder.filePath(QStringLiteral("no-bus"));
    CServiceDlg service(noManager, {}, &window);
    service.show();
    const QDeadlineTimer answered(10'000);
    while (service.Busy() && !answered.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    saved = Save(service, output, QStringLiteral("service-dialog.png")) && saved;
    CUpdateDlg update(QStringLiteral("https://www.bellwick.example/tarnwell/1.3/"), &window);
    update.show();
    QApplication::processEvents();
    update.ShowProgress(2'310'144, 5'242'880);
    QApplication::processEvents();
    saved = Save(update, output, QStringLiteral("update-dialog.png")) && saved;

    // A replacing window with nothing to replace: it is only drawn, never run.
    CSelfUpdater updater;
    CReplaceDlg replace(updater, 24 * 3600 * 1000);
    replace.show();
    QApplication::processEvents();
    saved = Save(replace, output, QStringLiteral("replace-window.png")) && saved;

    core.StopWorker();
    return saved ? 0 : 1;
}
