/*
 * Turns menu picks, double clicks and job states into calls on a shared StatusArea and into one
 * outgoing signal, Command. The constructor builds the menu and subscribes to the area; Create
 * then hands over picture, tip and menu, and ShowIcon decides visibility. Create comes before
 * ShowJobState, which builds on the tip stored there.
 */
#include "ui/CTrayIcon.h"

#include "ui/CommandIds.h"
#include "ui/StatusArea.h"

#include <QAction>
#include <QMenu>

CTrayIcon::CTrayIcon(StatusArea& area, QWidget* window, QObject* parent)
    : QObject(parent)
    , Area(area)
    , TrayMenu(std::make_unique<QMenu>(QStringLiteral("托盘菜单"), window))
{
    TrayMenu->setAccessibleName(QStringLiteral("托盘菜单"));
    const auto add = [this](const QString& text, int id) {
        QAction* action = TrayMenu->addAction(text);
        // The id is kept twice: captured for the click below, and as the action's data for
        // OnDoubleClick to read.
        action->setData(id);
        connect(action, &QAction::triggered, this, [this, id] { emit Command(id); });
        return action;
    };
    // Text after the tab is only displayed in the menu's shortcut column; no key is bound here.
    QAction* first = add(QStringLiteral("界面框架  \tCtrl+M"), CommandId::ShowFromTray);
    TrayMenu->addSeparator();
    add(QStringLiteral("退出程序\tCtrl+X"), CommandId::Exit);
    TrayMenu->addSeparator();
    add(QStringLiteral("关于软件\tCtrl+A"), CommandId::About);
    // The default item is drawn in bold on every style, not only where the style does it.
    QFont bold = first->font();
    bold.setBold(true);
    first->setFont(bold);
    TrayMenu->setDefaultAction(first);
    connect(&Area, &StatusArea::IconDoubleClicked, this, &CTrayIcon::OnDoubleClick);
    connect(&Area, &StatusArea::Restarted, this, &CTrayIcon::OnTaskbarCreated);
}

CTrayIcon::~CTrayIcon()
{
    // TrayMenu dies with this object while the area lives on, so the menu is detached first.
    Area.SetMenu(nullptr);
}

bool CTrayIcon::Create(const QString& tip, const QIcon& icon)
{
    Tip = tip;
    Area.SetIcon(icon);
    Area.SetToolTip(tip);
    Area.SetMenu(TrayMenu.get());
    return Area.IsAvailable();
}

void CTrayIcon::ShowIcon(bool show)
{
    Shown = show;
    if (show)
        Area.ShowIcon();
    else
        Area.RemoveIcon();
}

bool CTrayIcon::IsShown() const
{
    return Shown;
}

bool CTrayIcon::IsAvailable() const
{
    return Area.IsAvailable();
}

QString CTrayIcon::TipText(const QString& tip, int running, const QString& lastError)
{
    // With 2 running and an error the tip has three lines; with 0 and no error it is the bare tip.
    QString text = tip;
    if (running > 0)
        text += QStringLiteral("\n正在同步的任务：%1 个").arg(running);
    if (!lastError.isEmpty())
        text += QStringLiteral("\n最近的错误：%1").arg(lastError);
    return text;
}

void CTrayIcon::ShowJobState(int running, const QString& lastError)
{
    // Starts from the stored Tip each time, so a new state replaces the old one instead of piling
    // up.
    Area.SetToolTip(TipText(Tip, running, lastError));
}

void CTrayIcon::NotifyFailure(const QString& remoteLocation, const QString& error)
{
    Area.ShowMessage(QStringLiteral("同步失败：%1").arg(remoteLocation), error);
}

QMenu& CTrayIcon::Menu() const
{
    return *TrayMenu;
}

void CTrayIcon::OnDoubleClick()
{
    const QList<QAction*> items = TrayMenu->actions();
    // The index counts separators too, and has to stay that of the action set as default in the
    // constructor.
    if (DefaultItem < items.size())
        emit Command(items[DefaultItem]->data().toInt());
}

void CTrayIcon::OnTaskbarCreated()
{
    // Only an icon that is meant to be there comes back.
    if (!Shown)
        return;
    Area.RemoveIcon();
    Area.ShowIcon();
}
