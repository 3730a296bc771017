#pragma once

#include "ui/StatusArea.h"

#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QStringList>

#include <functional>

// Stands in for the desktop's status area: it can be there or not, lose its
// icons when it restarts, and keeps what the program showed in it.
class FakeStatusArea : public StatusArea {
    Q_OBJECT

public:
    bool IsAvailable() const override { return Available; }
    void SetIcon(const QIcon& icon) override { Icon = icon; }
    void SetToolTip(const QString& text) override { ToolTip = text; }
    void SetMenu(QMenu* menu) override { Menu = menu; }
    void ShowIcon() override { IconShown = Available; }
    void RemoveIcon() override
    {
        if (BeforeRemove)
            BeforeRemove();
        IconShown = false;
    }
    bool IsIconShown() const override { return IconShown; }
    void ShowMessage(const QString& title, const QString& text) override { Messages.append(title + u'\n' + text); }

    // The desktop's status area goes away, taking the icon with it.
    void Vanish()
    {
        Available = false;
        IconShown = false;
    }
    // It comes back empty, and says so.
    void Restart()
    {
        Available = true;
        IconShown = false;
        emit Restarted();
    }
    void DoubleClickIcon() { emit IconDoubleClicked(); }

    bool Available = true;
    bool IconShown = false;
    QIcon Icon;
    QString ToolTip;
    QPointer<QMenu> Menu;
    QStringList Messages;
    std::function<void()> BeforeRemove;
};
