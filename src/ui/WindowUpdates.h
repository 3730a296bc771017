#pragma once

#include "update/ClientIdentity.h"
#include "update/UpdateConfig.h"
#include "update/UpdateEvents.h"

#include <QObject>
#include <QPointer>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

class CProcessRoutine;
class CUpdateDlg;
class QWidget;

// The main window's side of the update: starts the update thread, asks it
// for checks, and shows its news on the window's thread. The update thread
// calls the UpdateEvents operations; they only queue the news and post a
// wake-up to this object, so no widget is ever touched off the window's thread.
class WindowUpdates : public QObject, public UpdateEvents {
    Q_OBJECT

public:
    // Why a download installed nothing; empty when it did, or was stopped, or said so itself.
    static QString NothingInstalledText(const DownloadOutcome& outcome);
    // window owns the messages and the update dialog. An empty ownPath
    // means the running program's file.
    WindowUpdates(QWidget* window, UpdateConfig config, QString ownPath = {});
    ~WindowUpdates() override;

    // Starts the update thread, makes the identity and asks for the silent check.
    void Start();
    // The check the user asked for: it says when nothing newer exists or the server cannot be reached.
    void CheckByUser();

    const ClientIdentity& Identity() const;
    // The update dialog while it is open, null otherwise.
    CUpdateDlg* Dialog() const;

    // Update thread.
    void CheckAnswered(const UpdateCheckResult& result) override;
    void DownloadProgress(qint64 received, qint64 total) override;
    void DownloadFinished(const DownloadOutcome& outcome) override;

signals:
    // The new program runs and waits for this one to end: the window exits now.
    void NewProgramLaunched();

protected:
    void customEvent(QEvent* event) override;

private:
    struct News {
        enum class Kind { Answer, Progress, Finished };
        Kind What = Kind::Answer;
        UpdateCheckResult Answer;
        qint64 Received = 0;
        qint64 Total = 0;
        DownloadOutcome Outcome;
    };

    void Queue(News news);
    std::optional<News> TakeNews();
    void ShowAnswer(const UpdateCheckResult& result);

    void ShowDownloadEnd(const DownloadOutcome& outcome);
    void OnDialogClosed(CUpdateDlg* dialog, int result);

    QWidget* const Window;
    ClientIdentity OwnIdentity;
    std::unique_ptr<CProcessRoutine> Routine;
    QPointer<CUpdateDlg> UpdateDialog;
    bool DownloadUnderWay = false;

    // A standard lock, which thread checkers see into, unlike Qt's event queue.
    std::mutex NewsLock;
    std::deque<News> Pending;
    // Progress waits in the queue at most once; it shows the latest figures when taken.
    bool ProgressQueued = false;
    qint64 LatestReceived = 0;
    qint64 LatestTotal = 0;
};
