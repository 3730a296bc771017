/*
 * Forwards to a single QSystemTrayIcon and turns its double clicks into a signal. From ShowIcon to
 * RemoveIcon a timer compares the area's presence with the last one seen and emits Restarted when
 * it has appeared in between.
 */
#include "ui/SystemStatusArea.h"

SystemStatusArea::SystemStatusArea(QObject* parent)
    : StatusArea(parent)
{
    connect(&Icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            emit IconDoubleClicked();
    });
    Watcher.setInterval(WatchMilliseconds);
    connect(&Watcher, &QTimer::timeout, this, &SystemStatusArea::Watch);
}

bool SystemStatusArea::IsAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void SystemStatusArea::SetIcon(const QIcon& icon)
{
    Icon.setIcon(icon);
}

void SystemStatusArea::SetToolTip(const QString& text)
{
    Icon.setToolTip(text);
}

void SystemStatusArea::SetMenu(QMenu* menu)
{
    Icon.setContextMenu(menu);
}

void SystemStatusArea::ShowIcon()
{
    Icon.show();
    // Noted before the first tick, so that an area that is already there is not reported as
    // restarted.
    WasAvailable = IsAvailable();
    Watcher.start();
}

void SystemStatusArea::RemoveIcon()
{
    Watcher.stop();
    Icon.hide();
}

bool SystemStatusArea::IsIconShown() const
{
    return Icon.isVisible();
}

void SystemStatusArea::ShowMessage(const QString& title, const QString& text)
{
    Icon.showMessage(title, text, QSystemTrayIcon::Warning);
}

void SystemStatusArea::Watch()
{
    const bool available = IsAvailable();
    if (available && !WasAvailable)
        emit Restarted();
    // Updated on each tick, also when the area has gone, so that its next return counts again.
    WasAvailable = available;
}
