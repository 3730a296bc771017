#pragma once

#include "core/SyncCore.h"
#include "ui/JobListModel.h"
#include "ui/WindowCoreEvents.h"

#include <QDialog>
#include <QPersistentModelIndex>
#include <QTimer>

#include <memory>

class ConnectBar;
class CTaskDlg;
class CTrayIcon;
class NewJobEvent;
class QAction;
class QLabel;
class QMenu;
class RemoteBrowser;
class ReportList;
class StatusArea;
class WindowUpdates;

// The program's main window. It holds the widgets and hands every change of
// a job to the core, which saves it at once and runs the jobs on its worker.
class CMainDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int RefreshMilliseconds = 2'000;

    // An empty path means the job file of the running program.
    explicit CMainDlg(const QString& jobFilePath = {}, QWidget* parent = nullptr);
    ~CMainDlg() override;

    // The desktop's status area stands in for the real one; before OpenWindow.
    void UseStatusArea(std::unique_ptr<StatusArea> area);

    // Loads the jobs, fills the list, starts the worker and the refresh. A
    // job file that cannot be read is said, and the window opens read-only:
    // no worker, and nothing saved at exit. True when the jobs were loaded.
    bool OpenWindow();
    bool IsReadOnly() const;
    static QString UnreadableMessage(const QString& path, const QString& error);
    static QString OutsiderMessage();

    // Carries out a command of the menus, the job list or the self-update.
    void OnCommand(int id);
    // Stores the window's size and place for the next start (the exit command does it).
    void RememberGeometry();
    // Asked for by a second start of the program.
    void ShowFirstInstance();

    bool Mini2Tray() const;
    void SetMini2Tray(bool on);

    // Hides the window to the status area, and brings it back.
    void HideToTray();
    void ShowFromTray();
    bool WindowIsShown() const;

    SyncCore& Core();
    ReportList& JobListControl();
    JobListModel& Jobs();
    // The row a menu, a key or a double click was last for, in either list; invalid once it has gone.
    QModelIndex CurrentRow() const;
    ReportList& BrowserControl();
    RemoteBrowser& Browser();
    ConnectBar& Bar();
    // Null until the window has opened.
    CTrayIcon* Tray();
    // The remote browser's context menu for a row.
    std::unique_ptr<QMenu> MakeBrowserMenu(const QModelIndex& row);
    // The job list's context menu for a row, as a right click shows it.
    std::unique_ptr<QMenu> MakeJobMenu(const QModelIndex& row);
    // The menu bar's action of a command, null when it has none.
    QAction* MenuAction(int id) const;
    // The update thread's side in the window; null before OpenWindow.
    WindowUpdates* Updates() const;

    static QString WindowTitle();
    static QString DeleteQuestion();
    static QString NotEnabledMessage();
    static QString SaveFailedMessage(const QString& error);
    static QString NoBrowserMessage(const QString& address);

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void reject() override;

private:
    void BuildMenus();
    void BuildControls();
    QAction* AddCommand(QMenu* menu, const QString& text, int id);
    // Opens a row's menu at position and carries out the item chosen there.
    void RunChosenCommand(QMenu& menu, const QPoint& position);
    void OnJobRightPressed(const QModelIndex& row, const QPoint& position);
    void OnJobDoubleClicked(const QModelIndex& row);
    void OnJobKey(const QModelIndex& row, int key);
    void OnBrowserRightPressed(const QModelIndex& row, const QPoint& position);
    void OnBrowserDoubleClicked(const QModelIndex& row);
    void OpenBrowserRow(const QModelIndex& row);
    void ConnectFromBar();
    void PostNewJob(bool upload);
    void NewJobFromRow(const NewJobEvent& request);
    void BrowseCurrentJobSite();
    void NoteRunFinished(int slot, const RunOutcome& outcome);
    void ShowTrayState();
    std::unique_ptr<CTaskDlg> MakeTaskDialog();
    bool Saved(SyncCore::ChangeResult result);

    void ToggleCurrentJob();
    void RunCurrentJobNow();
    void DeleteCurrentJob();
    void EditCurrentJob();
    void ShowCurrentJobHistory();
    void MarkServiceInstalled(QAction* item);
    void RunServiceSetup();
    void ShowAbout();
    void OpenPage(const QString& address);
    void Exit();
    void StartUpdates();

    WindowCoreEvents Events;
    SyncCore SharedCore;
    ReportList* JobRows = nullptr;
    ReportList* BrowserRows = nullptr;
    ConnectBar* ConnectRow = nullptr;
    QLabel* ConnectingNote = nullptr;
    std::unique_ptr<RemoteBrowser> BrowserView;
    std::unique_ptr<StatusArea> DesktopStatusArea;
    std::unique_ptr<CTrayIcon> TrayIcon;
    QString LastRunError;
    int LastErrorSlot = -1;
    std::unique_ptr<JobListModel> JobListView;
    QPersistentModelIndex ClickedRow;
    QMenu* SettingsMenu = nullptr;
    QTimer RefreshTimer;
    bool Mini2TrayOn = false;
    QSize OpenedSize;
    bool OpenedMaximized = false;
    bool WindowShown = false;
    bool ReadOnly = false;
    // Last, so the update thread is joined before the rest of the window goes.
    std::unique_ptr<WindowUpdates> UpdateNews;
};
