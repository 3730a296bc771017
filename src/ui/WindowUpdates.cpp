#include "ui/WindowUpdates.h"

#include "ui/CUpdateDlg.h"
#include "update/CProcessRoutine.h"
#include "update/UpdateTexts.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QWidget>

namespace {

class AnswerEvent : public QEvent {
public:
    explicit AnswerEvent(const UpdateCheckResult& result)
        : QEvent(EventType())
        , Result(result)
    {
    }
    static QEvent::Type EventType()
    {
        static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
        return type;
    }
    const UpdateCheckResult Result;
};

class ProgressEvent : public QEvent {
public:
    ProgressEvent()
        : QEvent(EventType())
    {
    }
    static QEvent::Type EventType()
    {
        static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
        return type;
    }
};

class FinishedEvent : public QEvent {
public:
    explicit FinishedEvent(const DownloadOutcome& outcome)
        : QEvent(EventType())
        , Outcome(outcome)
    {
    }
    static QEvent::Type EventType()
    {
        static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
        return type;
    }
    const DownloadOutcome Outcome;
};

// Not waited on: the window goes on while a box is open, and the boxes block it for input.
void ShowBox(QWidget* owner, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, owner);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}

} // namespace

WindowUpdates::WindowUpdates(QWidget* window, UpdateConfig config, QString ownPath)
    : Window(window)
    , Routine(std::make_unique<CProcessRoutine>(this, std::move(config), UpdateHandOver::LaunchNewProgram, std::move(ownPath)))
{
}

WindowUpdates::~WindowUpdates()
{
    // The thread posts to this object until it has been joined.
    Routine->Stop();
}

void WindowUpdates::Start()
{
    Routine->start();
    OwnIdentity = MakeClientIdentity(3, 1);
    Routine->PostCheck(OwnIdentity, false);
}

void WindowUpdates::CheckByUser()
{
    Routine->PostCheck(OwnIdentity, true);
}

const ClientIdentity& WindowUpdates::Identity() const
{
    return OwnIdentity;
}

CUpdateDlg* WindowUpdates::Dialog() const
{
    return UpdateDialog.data();
}

void WindowUpdates::CheckAnswered(const UpdateCheckResult& result)
{
    QCoreApplication::postEvent(this, new AnswerEvent(result));
}

void WindowUpdates::DownloadProgress(qint64 received, qint64 total)
{
    {
        const std::lock_guard locker(ProgressLock);
        Received = received;
        Total = total;
        if (ProgressPosted)
            return;
        ProgressPosted = true;
    }
    QCoreApplication::postEvent(this, new ProgressEvent);
}

void WindowUpdates::DownloadFinished(const DownloadOutcome& outcome)
{
    QCoreApplication::postEvent(this, new FinishedEvent(outcome));
}

void WindowUpdates::customEvent(QEvent* event)
{
    if (event->type() == AnswerEvent::EventType())
        ShowAnswer(static_cast<AnswerEvent*>(event)->Result);
    else if (event->type() == ProgressEvent::EventType())
        ShowLatestProgress();
    else if (event->type() == FinishedEvent::EventType())
        ShowDownloadEnd(static_cast<FinishedEvent*>(event)->Outcome);
}

void WindowUpdates::ShowAnswer(const UpdateCheckResult& result)
{
    using Kind = UpdateCheckResult::Kind;
    switch (result.Result) {
    case Kind::NewerVersion: {
        // A notice left open by a download that broke off gives way to the new one.
        if (UpdateDialog)
            UpdateDialog->deleteLater();
        auto* dialog = new CUpdateDlg(result.PageAddress, Window);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::ApplicationModal);
        connect(dialog, &QDialog::finished, this, [this, dialog](int code) { OnDialogClosed(dialog, code); });
        UpdateDialog = dialog;
        DownloadUnderWay = true;
        dialog->show();
        break;
    }
    case Kind::UpToDate:
        ShowBox(Window, QMessageBox::Information, UpdateTexts::VersionCheckTitle(), UpdateTexts::UpToDate());
        break;
    case Kind::ServerUnreachable:
        ShowBox(Window, QMessageBox::Warning, UpdateTexts::VersionCheckTitle(), UpdateTexts::ServerUnreachable().arg(result.Reason));
        break;
    case Kind::ChecksOff:
        ShowBox(Window, QMessageBox::Information, UpdateTexts::VersionCheckTitle(), UpdateTexts::ChecksOff());
        break;
    case Kind::NothingToShow:
        break;
    }
}

void WindowUpdates::ShowLatestProgress()
{
    qint64 received = 0;
    qint64 total = 0;
    {
        const std::lock_guard locker(ProgressLock);
        received = Received;
        total = Total;
        ProgressPosted = false;
    }
    if (UpdateDialog)
        UpdateDialog->ShowProgress(received, total);
}

void WindowUpdates::ShowDownloadEnd(const DownloadOutcome& outcome)
{
    DownloadUnderWay = false;
    if (UpdateDialog)
        UpdateDialog->DownloadEnded(outcome);
    using Result = DownloadOutcome::Result;
    if (outcome.Outcome == Result::LaunchFailed)
        ShowBox(Window, QMessageBox::Information, QStringLiteral("Error"), outcome.Reason);
    // Even when the notice was closed meanwhile: the new program waits for this one and would end it.
    if (outcome.Outcome == Result::Launched)
        emit NewProgramLaunched();
}

void WindowUpdates::OnDialogClosed(CUpdateDlg* dialog, int result)
{
    if (dialog != UpdateDialog)
        return;
    // Closed by the user or by its own timer while the download runs: it stops.
    if (result == QDialog::Rejected && DownloadUnderWay)
        Routine->CancelCurrent();
}
