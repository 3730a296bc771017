/*
 * Brings the update thread's news to the window's thread and shows it there. The thread's calls
 * put entries in a locked queue and post a wake-up; customEvent then drains the queue and opens
 * boxes, feeds the update dialog or ends the download. Start must come first, since it makes the
 * identity that later checks send. The dialog pointer and the download flag belong to the window's
 * thread alone and need no lock.
 */
#include "ui/WindowUpdates.h"

#include "ui/CUpdateDlg.h"
#include "update/CProcessRoutine.h"
#include "update/PackVersion.h"
#include "update/UpdateTexts.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QWidget>

namespace {

const QEvent::Type NewsEvent = QEvent::Type(QEvent::registerEventType());

// Not waited on: the window goes on while a box is open, and the boxes block it for input.
void ShowBox(QWidget* owner, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, owner);
    // The box deletes itself once closed; until then its owner, as parent, would delete it.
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

// The join has to happen here: the queue and its lock are declared after Routine, so they are
// destroyed before Routine's own destructor could stop the thread.
WindowUpdates::~WindowUpdates()
{
    // The thread posts to this object until it has been joined.
    Routine->Stop();
}

void WindowUpdates::Start()
{
    Routine->start();
    // Made before the request below, which copies it.
    OwnIdentity = MakeClientIdentity(3, 1);
    Routine->PostCheck(OwnIdentity, false);
}

void WindowUpdates::CheckByUser()
{
    // Does not interrupt a check or download under way; the request waits behind it.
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
    News news;
    news.What = News::Kind::Answer;
    news.Answer = result;
    Queue(std::move(news));
}

void WindowUpdates::DownloadProgress(qint64 received, qint64 total)
{
    {
        // The figures are replaced on every call, but only one entry waits. Reports of 10, 20 and
        // 30 bytes that arrive before the window looks become a single entry that shows 30.
        const std::lock_guard locker(NewsLock);
        LatestReceived = received;
        LatestTotal = total;
        if (ProgressQueued)
            return;
        ProgressQueued = true;
        Pending.push_back({News::Kind::Progress, {}, 0, 0, {}});
    }
    QCoreApplication::postEvent(this, new QEvent(NewsEvent));
}

void WindowUpdates::DownloadFinished(const DownloadOutcome& outcome)
{
    News news;
    news.What = News::Kind::Finished;
    news.Outcome = outcome;
    Queue(std::move(news));
}

void WindowUpdates::Queue(News news)
{
    {
        const std::lock_guard locker(NewsLock);
        Pending.push_back(std::move(news));
    }
    // Posted after the entry is in the queue, so the wake-up finds it there.
    QCoreApplication::postEvent(this, new QEvent(NewsEvent));
}

std::optional<WindowUpdates::News> WindowUpdates::TakeNews()
{
    const std::lock_guard locker(NewsLock);
    // Quite normal: one wake-up drains everything, so a later one may find nothing left.
    if (Pending.empty())
        return std::nullopt;
    News next = std::move(Pending.front());
    Pending.pop_front();
    // Reading the figures and clearing the flag under the same lock loses no report: one that
    // comes right after queues a new entry.
    if (next.What == News::Kind::Progress) {
        next.Received = LatestReceived;
        next.Total = LatestTotal;
        ProgressQueued = false;
    }
    // The lock is released on return, so the update thread is not held up while the news is shown.
    return next;
}

void WindowUpdates::customEvent(QEvent*)
{
    // The event only wakes this up; the news comes from the queue, in the order it was posted.
    while (std::optional<News> news = TakeNews()) {
        switch (news->What) {
        case News::Kind::Answer:
            ShowAnswer(news->Answer);
            break;
        case News::Kind::Progress:
            if (UpdateDialog)
                UpdateDialog->ShowProgress(news->Received, news->Total);
            break;
        case News::Kind::Finished:
            ShowDownloadEnd(news->Outcome);
            break;
        }
    }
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
        // The dialog is captured so that OnDialogClosed can tell it from one that has replaced it
        // since.
        connect(dialog, &QDialog::finished, this, [this, dialog](int code) { OnDialogClosed(dialog, code); });
        UpdateDialog = dialog;
        // Set with the answer, because the update thread goes straight on to the download without
        // waiting for the dialog. The end of that download is queued behind this answer, so it
        // cannot clear the flag too early.
        DownloadUnderWay = true;
        dialog->show();
        break;
    }
    case Kind::NewerVersionAnnounced:
        ShowBox(Window, QMessageBox::Information, UpdateTexts::VersionCheckTitle(),
            UpdateTexts::PackagedNewerVersion().arg(PackedVersionText(result.OfferedVersion), WhereToGet(result)));
        break;
    case Kind::UpToDate:
        ShowBox(Window, QMessageBox::Information, UpdateTexts::VersionCheckTitle(), UpdateTexts::UpToDate());
        break;
    case Kind::ServerUnreachable:
        ShowBox(Window, QMessageBox::Warning, UpdateTexts::VersionCheckTitle(), UpdateTexts::ServerUnreachable().arg(result.Reason));
        break;
    case Kind::ChecksOff:
        ShowBox(Window, QMessageBox::Information, UpdateTexts::VersionCheckTitle(), UpdateTexts::ChecksOff());
        break;
    // No box at all, so a check with this result passes unnoticed.
    case Kind::NothingToShow:
        break;
    }
}

// Chooses the text for the box that ShowDownloadEnd opens. Most results put the reason into a
// sentence, while a failed replacement supplies the whole text itself.
QString WindowUpdates::NothingInstalledText(const DownloadOutcome& outcome)
{
    using Result = DownloadOutcome::Result;
    switch (outcome.Outcome) {
    case Result::NotOpened:
        return UpdateTexts::NotOpened().arg(outcome.Reason);
    case Result::NoFolder:
        return UpdateTexts::NoFolder().arg(outcome.Reason);
    case Result::ReadFailed:
    case Result::WriteFailed:
        return UpdateTexts::DownloadBroken().arg(outcome.Reason);
    case Result::Incomplete:
        return UpdateTexts::Incomplete();
    case Result::TooLarge:
        return UpdateTexts::TooLarge().arg(outcome.Reason);
    case Result::NoSpace:
        return UpdateTexts::NoSpace().arg(outcome.Reason);
    case Result::NotNewer:
        return UpdateTexts::NotNewer();
    case Result::NotVerified:
        return UpdateTexts::NotVerified();
    case Result::ReplaceFailed:
        return outcome.Reason;
    // Started, asked to restart, stopped by the user, or said by its own box.
    case Result::Launched:
    case Result::RestartToUpdate:
    case Result::Cancelled:
    case Result::LaunchFailed:
        break;
    }
    // Empty tells the caller to open no box.
    return {};
}

void WindowUpdates::ShowDownloadEnd(const DownloadOutcome& outcome)
{
    // Cleared before the dialog hears of the end: if it closes in response, OnDialogClosed must
    // not cancel, as that would hit whichever check the thread has moved on to.
    DownloadUnderWay = false;
    if (UpdateDialog)
        UpdateDialog->DownloadEnded(outcome);
    using Result = DownloadOutcome::Result;
    if (outcome.Outcome == Result::LaunchFailed)
        ShowBox(Window, QMessageBox::Information, QStringLiteral("Error"), outcome.Reason);
    // A download that installed nothing says why, not only by closing its dialog.
    const QString nothing = NothingInstalledText(outcome);
    if (!nothing.isEmpty())
        ShowBox(Window, QMessageBox::Warning, UpdateTexts::NothingInstalledTitle(), nothing);
    // Even when the notice was closed meanwhile: the new program waits for this one and would end it.
    if (outcome.Outcome == Result::Launched)
        emit NewProgramLaunched();
}

void WindowUpdates::OnDialogClosed(CUpdateDlg* dialog, int result)
{
    // A dialog that has been replaced may still close later, and must not stop the download that
    // belongs to its successor.
    if (dialog != UpdateDialog)
        return;
    // Closed by the user or by its own timer while the download runs: it stops.
    if (result == QDialog::Rejected && DownloadUnderWay)
        Routine->CancelCurrent();
}
