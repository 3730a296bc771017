#pragma once

#include <QObject>
#include <QString>

class QIcon;
class QMenu;

// The desktop's status area, where the program's icon sits while the window
// is hidden. The real one is the desktop's; tests stand in for it.
class StatusArea : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The desktop has a status area at the moment.
    virtual bool IsAvailable() const = 0;
    virtual void SetIcon(const QIcon& icon) = 0;
    virtual void SetToolTip(const QString& text) = 0;
    // The menu that a right click on the icon opens; not owned.
    virtual void SetMenu(QMenu* menu) = 0;
    virtual void ShowIcon() = 0;
    virtual void RemoveIcon() = 0;
    virtual bool IsIconShown() const = 0;
    virtual void ShowMessage(const QString& title, const QString& text) = 0;

signals:
    void IconDoubleClicked();
    // The status area came (back): an icon that is meant to be shown must be put in again.
    void Restarted();
};
