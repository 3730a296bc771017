#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

#include <memory>

class QMenu;
class QWidget;
class StatusArea;

// The program's icon in the desktop's status area and its menu. The icon is
// meant to be there only while the main window is hidden; a double click
// carries out the menu's default item, and a restarted status area gets
// the icon back.
class CTrayIcon : public QObject {
    Q_OBJECT

public:
    static constexpr int DefaultItem = 0;

    // window: the menu's owner, so that the menu is a popup of the program's window
    // (to a screen reader as well) even while that window is hidden.
    explicit CTrayIcon(StatusArea& area, QWidget* window = nullptr, QObject* parent = nullptr);
    ~CTrayIcon() override;

    // Gives the icon its picture and tip; false when the desktop has no status area now.
    bool Create(const QString& tip, const QIcon& icon);
    void ShowIcon(bool show);
    bool IsShown() const;
    bool IsAvailable() const;

    // The state of the jobs in the tip: how many run, the last error.
    void ShowJobState(int running, const QString& lastError);
    // A desktop notification of a failed run.
    void NotifyFailure(const QString& remoteLocation, const QString& error);

    QMenu& Menu() const;

    static QString TipText(const QString& tip, int running, const QString& lastError);

signals:
    // A command of the menu, or of a double click on the icon.
    void Command(int id);

private:
    void OnDoubleClick();
    void OnTaskbarCreated();

    StatusArea& Area;
    std::unique_ptr<QMenu> TrayMenu;
    QString Tip;
    bool Shown = false;
};
