/*
 * Shows a download that runs elsewhere: the caller feeds in ShowProgress and DownloadEnded, and
 * the dialog answers through its result. The first showing starts the close timer, changes the
 * link text and posts two events to the dialog itself, one to come to the front and one to grey
 * the button. After that it ends by accept from DownloadEnded, or by reject from the timer or the
 * user.
 */
#include "ui/CUpdateDlg.h"

#include "ui/DialogUnits.h"
#include "ui/ProgramIcon.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <limits>

namespace {

// The address comes from the update server: only a web page is ever opened from it.
bool IsWebPage(const QString& address)
{
    // QUrl lower-cases the scheme, so "HTTPS" passes as well; a file address fails on the scheme,
    // and one without a host on the last test.
    const QUrl url(address, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
        && !url.host().isEmpty();
}

} // namespace

CUpdateDlg::CUpdateDlg(const QString& pageAddress, QWidget* parent, int closeTimeMs)
    : QDialog(parent)
    , Page(pageAddress)
    , CloseTimeMs(closeTimeMs)
{
    setWindowTitle(UpdateTexts::UpdateDialogTitle());
    setWindowIcon(ProgramIcon());
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
        | Qt::WindowStaysOnTopHint);

    Link = new QLabel(this);
    Link->setTextFormat(Qt::RichText);
    // With any other address the label is plain text that can't be clicked, matching what
    // SetLinkText writes.
    Link->setOpenExternalLinks(IsWebPage(Page));
    Link->setTextInteractionFlags(IsWebPage(Page) ? Qt::TextBrowserInteraction : Qt::NoTextInteraction);
    Link->setToolTip(Page);
    Link->setWordWrap(true);
    SetLinkText(UpdateTexts::NewVersionQuestion());

    Upgrade = new QPushButton(UpdateTexts::UpgradeButton(), this);
    Upgrade->setAccessibleName(Upgrade->text());
    Upgrade->setDefault(true);
    connect(Upgrade, &QPushButton::clicked, this,
        [this] { QCoreApplication::postEvent(this, new QEvent(WM_UPDATE_START)); });

    auto* label = new QLabel(UpdateTexts::DownloadLabel(), this);
    Progress = new QProgressBar(this);
    Progress->setAccessibleName(label->text());
    Progress->setTextVisible(false);
    // A range of 0 to 0 makes the bar a busy indicator until ShowProgress brings a length.
    Progress->setRange(0, 0);
    Progress->setValue(0);
    label->setBuddy(Progress);

    auto* frame = new QGroupBox(this);
    auto* grid = new QGridLayout(frame);
    grid->addWidget(Link, 0, 0, 1, 2);
    grid->addWidget(Upgrade, 0, 2, Qt::AlignTop);
    grid->addWidget(label, 1, 0);
    grid->addWidget(Progress, 1, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame);

    const DialogUnits units(font());
    // 251 by 73 dialog units is the least size; a larger size hint wins, since a fixed size can't
    // be widened later by the user.
    setFixedSize(units.Size(251, 73).expandedTo(sizeHint()));

    // Only set up here; the time runs from the first showing, not from construction.
    CloseTimer.setSingleShot(true);
    CloseTimer.setInterval(CloseTimeMs);
    connect(&CloseTimer, &QTimer::timeout, this, &QDialog::reject);
}

QString CUpdateDlg::PageAddress() const
{
    return Page;
}

int CUpdateDlg::CloseTime() const
{
    return CloseTimeMs;
}

void CUpdateDlg::SetLinkText(const QString& text)
{
    Link->setAccessibleName(text);
    // Escaping keeps a quote in the address from ending the href. Both values go into one arg
    // call, so a "%2F" in the address isn't taken for the second place marker.
    if (IsWebPage(Page))
        Link->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(Page.toHtmlEscaped(), text.toHtmlEscaped()));
    else
        Link->setText(text.toHtmlEscaped());
}

void CUpdateDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The dialog can be shown again, also by show() in the event handler; the timer and the posted
    // events belong to the first time only.
    if (Opened)
        return;
    Opened = true;
    // Posted, so the dialog is on top before the button is greyed and the text changes.
    QCoreApplication::postEvent(this, new QEvent(WM_UPDATE_TOPMOST));
    CloseTimer.start();
    SetLinkText(UpdateTexts::Downloading());
    QCoreApplication::postEvent(this, new QEvent(WM_UPDATE_START));
}

bool CUpdateDlg::event(QEvent* event)
{
    if (event->type() == WM_UPDATE_TOPMOST) {
        show();
        raise();
        activateWindow();
        return true;
    }
    if (event->type() == WM_UPDATE_START) {
        // The update thread downloads already; the button only shows that it has begun.
        Upgrade->setEnabled(false);
        return true;
    }
    return QDialog::event(event);
}

void CUpdateDlg::ShowProgress(qint64 received, qint64 total)
{
    // The bar counts in int: halve both until the length fits.
    int shift = 0;
    // For example, 5,000,000,000 bytes need shift 2, giving a range up to 1,250,000,000;
    // 2,000,000,000 received then stand at 500,000,000.
    while ((total >> shift) > std::numeric_limits<int>::max())
        ++shift;
    Progress->setRange(0, int(total >> shift));
    // Capped at the total, so more bytes than announced just fill the bar; with a total of 0 it
    // stays a busy indicator.
    Progress->setValue(int(std::min(received, total) >> shift));
}

void CUpdateDlg::DownloadEnded(const DownloadOutcome& outcome)
{
    using Result = DownloadOutcome::Result;
    // A download that broke off leaves the notice up, downloading text and all.
    if (outcome.Outcome == Result::ReadFailed || outcome.Outcome == Result::WriteFailed)
        return;
    // Otherwise the timer could still call reject after the dialog was accepted.
    CloseTimer.stop();
    accept();
}
