#pragma once

#include "service/SystemdServiceManager.h"
#include "ui/ServiceManagerCall.h"

#include <QDialog>
#include <QMessageBox>

class QPushButton;

// Installs or removes the system service. Only the button that applies is
// enabled; while the manager is asked, neither is, and the dialog stays open.
class CServiceDlg : public QDialog {
    Q_OBJECT

public:
    // What the user is told after an install or a removal.
    struct Notice {
        QString Text;
        QString Title;
        QMessageBox::Icon Icon = QMessageBox::Information;
        bool OwnedByDialog = true;
    };

    CServiceDlg(SystemdServiceManager::Options manager, QString helpPage, QWidget* parent = nullptr);

    static QString WindowTitle();
    static QString ExplanationText();
    static QString InstallText();
    static QString RemoveText();
    static Notice InstallNotice(SystemdServiceManager::Result result);
    static Notice RemoveNotice(SystemdServiceManager::Result result);

    // True until the manager has answered the question or the change asked of it.
    bool Busy() const;

    void reject() override;

protected:
    bool event(QEvent* event) override;

private:
    void BuildControls();
    void SetBusy(bool busy);
    void OnInstalledKnown(bool installed);
    void OnChanged(const Notice& notice);
    void OnInstall();
    void OnRemove();

    ServiceManagerCall Manager;
    QString HelpPage;
    QPushButton* InstallButton = nullptr;
    QPushButton* RemoveButton = nullptr;
};
