#pragma once

#include "update/DownloadOutcome.h"
#include "update/UpdateTexts.h"

#include <QDialog>
#include <QEvent>
#include <QTimer>

class QLabel;
class QProgressBar;
class QPushButton;

// The notice of a new version while the update thread downloads it: the link
// to the page about it, the progress bar, and a close of its own after
// CloseTime. It only shows what the download reports; closing it before the
// download has ended (rejected) cancels the download.
class CUpdateDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr QEvent::Type WM_UPDATE_TOPMOST = QEvent::Type(1212);
    static constexpr QEvent::Type WM_UPDATE_START = QEvent::Type(1213);

    // closeTimeMs: the self-close, shortened by tests.
    explicit CUpdateDlg(const QString& pageAddress, QWidget* parent = nullptr,
        int closeTimeMs = UpdateTexts::UpdateDialogCloseTimeMs);

    // Bytes received so far and the announced length (0 when none).
    void ShowProgress(qint64 received, qint64 total);
    // Closes the dialog (accepted) unless the download broke off, which
    // leaves it open until the user or the close timer closes it.
    void DownloadEnded(const DownloadOutcome& outcome);

    QString PageAddress() const;
    int CloseTime() const;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void SetLinkText(const QString& text);

    const QString Page;
    const int CloseTimeMs;
    QLabel* Link = nullptr;
    QPushButton* Upgrade = nullptr;
    QProgressBar* Progress = nullptr;
    QTimer CloseTimer;
    bool Opened = false;
};
