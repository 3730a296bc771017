#pragma once

#include "update/FileReplacement.h"
#include "update/ReplaceRun.h"

#include <QDialog>
#include <QEvent>

class CSelfUpdater;

// The small window the new program shows while it waits for the old one to
// end and takes its place. The work is ReplaceRun's; the window says when
// the old program could not be replaced, and closes: accepted when it was.
class CReplaceDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr QEvent::Type WM_REPLACE_DONE = QEvent::Type(3010);

    // updater must outlive the window; it holds the target and the old process.
    // pollPeriodMs: shortened by tests.
    explicit CReplaceDlg(CSelfUpdater& updater, int pollPeriodMs = ReplaceRun::PollPeriodMs, QWidget* parent = nullptr);

    ReplaceOutcome Outcome() const;
    static QString FailureText(const QString& targetPath, const ReplaceOutcome& outcome);

protected:
    bool event(QEvent* event) override;

private:
    const QString Target;
    ReplaceRun Run;
    ReplaceOutcome Finished;
};
