#pragma once

#include "ui/StatusArea.h"

#include <QSystemTrayIcon>
#include <QTimer>

// The desktop's own status area through QSystemTrayIcon. Qt registers the
// icon again when the status area restarts; while the icon is shown, the
// area is also watched so that an icon that had no status area to go to is
// put in once one comes.
class SystemStatusArea : public StatusArea {
    Q_OBJECT

public:
    static constexpr int WatchMilliseconds = 3'000;

    explicit SystemStatusArea(QObject* parent = nullptr);

    bool IsAvailable() const override;
    void SetIcon(const QIcon& icon) override;
    void SetToolTip(const QString& text) override;
    void SetMenu(QMenu* menu) override;
    void ShowIcon() override;
    void RemoveIcon() override;
    bool IsIconShown() const override;
    void ShowMessage(const QString& title, const QString& text) override;

private:
    void Watch();

    QSystemTrayIcon Icon;
    QTimer Watcher;
    bool WasAvailable = false;
};
