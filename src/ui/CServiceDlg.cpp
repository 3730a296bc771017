#include "ui/CServiceDlg.h"

#include "ui/DialogUnits.h"
#include "ui/ProgramIcon.h"
#include "ui/ProgramTitle.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWhatsThis>

using Result = SystemdServiceManager::Result;

namespace {

CServiceDlg::Notice Told(const char* text)
{
    return {QString::fromUtf8(text), ProgramTitle(), QMessageBox::Information, true};
}

CServiceDlg::Notice Warned(const char* text)
{
    return {QString::fromUtf8(text), ProgramTitle(), QMessageBox::Warning, true};
}

} // namespace

CServiceDlg::CServiceDlg(SystemdServiceManager::Options manager, QString helpPage, QWidget* parent)
    : QDialog(parent)
    , Manager(std::move(manager))
    , HelpPage(std::move(helpPage))
{
    setWindowTitle(WindowTitle());
    setWindowIcon(ProgramIcon());
    setWindowFlag(Qt::WindowContextHelpButtonHint, true);
    BuildControls();
    connect(&Manager, &ServiceManagerCall::InstalledKnown, this, &CServiceDlg::OnInstalledKnown);
    connect(&Manager, &ServiceManagerCall::Installed, this, [this](Result result) { OnChanged(InstallNotice(result)); });
    connect(&Manager, &ServiceManagerCall::Removed, this, [this](Result result) { OnChanged(RemoveNotice(result)); });
    SetBusy(true);
    Manager.AskInstalled();
}

QString CServiceDlg::WindowTitle()
{
    return QStringLiteral("系统服务方式运行设定");
}

QString CServiceDlg::ExplanationText()
{
    return QStringLiteral("注册为WIndow系统服务可以:\n1,  随操作系统启动自动而加载。\n2, 并能提高软件系统的可用性。");
}

QString CServiceDlg::InstallText()
{
    return QStringLiteral("安装服务");
}

QString CServiceDlg::RemoveText()
{
    return QStringLiteral("移除服务");
}

CServiceDlg::Notice CServiceDlg::InstallNotice(Result result)
{
    switch (result) {
    case Result::Done:
        return Told("服务安装成功");
    case Result::ProgramPathUnavailable:
        return Warned("安装路径获取失败");
    case Result::ProgramPathRefused:
        return Warned("程序所在路径含有引号、反斜杠或控制字符，系统服务管理器无法运行该路径下的程序，服务未安装。请将程序移到不含这些字符的路径后再安装。");
    case Result::ConsentRefused:
        return Warned("未获得管理员授权，服务未安装。");
    case Result::ConsentTimedOut:
        return Warned("等待管理员授权超时，服务未安装。");
    case Result::ManagerUnavailable:
    case Result::AccessDenied:
        return Warned("打开服务管理器失败");
    case Result::AlreadyInstalled:
    case Result::UnitNotWritten:
    case Result::NotInstalled:
    case Result::StopRefused:
    case Result::RemoveFailed:
        break;
    }
    return Warned("服务安装失败");
}

CServiceDlg::Notice CServiceDlg::RemoveNotice(Result result)
{
    switch (result) {
    case Result::Done:
        return Told("服务卸载成功");
    case Result::NotInstalled:
        return {QStringLiteral("没有安装该项服务"), QStringLiteral("提示"), QMessageBox::Warning, false};
    case Result::ManagerUnavailable:
    case Result::AccessDenied:
        return Warned("打开服务管理器失败");
    case Result::StopRefused:
        return Warned("在试图停止服务时发生错误");
    case Result::ConsentRefused:
        return Warned("未获得管理员授权，服务未移除。");
    case Result::ConsentTimedOut:
        return Warned("等待管理员授权超时，服务未移除。");
    case Result::ProgramPathUnavailable:
    case Result::ProgramPathRefused:
    case Result::AlreadyInstalled:
    case Result::UnitNotWritten:
    case Result::RemoveFailed:
        break;
    }
    // The service is still there: saying it was removed would be wrong.
    return Warned("服务卸载失败");
}

bool CServiceDlg::Busy() const
{
    return Manager.Running();
}

void CServiceDlg::BuildControls()
{
    auto* explanation = new QLabel(ExplanationText(), this);
    explanation->setAccessibleName(explanation->text());
    auto* rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    InstallButton = new QPushButton(InstallText(), this);
    RemoveButton = new QPushButton(RemoveText(), this);
    for (QPushButton* button : {InstallButton, RemoveButton})
        button->setAccessibleName(button->text());
    connect(InstallButton, &QPushButton::clicked, this, &CServiceDlg::OnInstall);
    connect(RemoveButton, &QPushButton::clicked, this, &CServiceDlg::OnRemove);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(InstallButton);
    buttons->addWidget(RemoveButton);
    buttons->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(explanation);
    layout->addStretch();
    layout->addWidget(rule);
    layout->addLayout(buttons);
    const DialogUnits units(font());
    setMinimumSize(units.Size(196, 113));
}

void CServiceDlg::SetBusy(bool busy)
{
    if (busy) {
        InstallButton->setEnabled(false);
        RemoveButton->setEnabled(false);
        setCursor(Qt::BusyCursor);
    } else {
        unsetCursor();
    }
}

void CServiceDlg::OnInstalledKnown(bool installed)
{
    SetBusy(false);
    InstallButton->setEnabled(!installed);
    RemoveButton->setEnabled(installed);
    (installed ? RemoveButton : InstallButton)->setFocus();
}

void CServiceDlg::OnInstall()
{
    if (Manager.Install())
        SetBusy(true);
}

void CServiceDlg::OnRemove()
{
    if (Manager.Remove())
        SetBusy(true);
}

void CServiceDlg::OnChanged(const Notice& notice)
{
    SetBusy(false);
    QMessageBox box(notice.Icon, notice.Title, notice.Text, QMessageBox::Ok, notice.OwnedByDialog ? this : nullptr);
    box.exec();
    QDialog::reject();
}

void CServiceDlg::reject()
{
    // The answer still to come must reach the user, so the dialog waits for it.
    if (!Busy())
        QDialog::reject();
}

bool CServiceDlg::event(QEvent* event)
{
    if (event->type() == QEvent::EnterWhatsThisMode) {
        QWhatsThis::leaveWhatsThisMode();
        QDesktopServices::openUrl(QUrl(HelpPage));
        return true;
    }
    return QDialog::event(event);
}
