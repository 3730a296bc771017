#include "ui/CReplaceDlg.h"

#include "ui/DialogUnits.h"
#include "ui/ProgramIcon.h"
#include "update/CSelfUpdater.h"
#include "update/UpdateTexts.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

namespace {

class ReplaceDoneEvent : public QEvent {
public:
    explicit ReplaceDoneEvent(bool replaced)
        : QEvent(CReplaceDlg::WM_REPLACE_DONE)
        , Replaced(replaced)
    {
    }
    const bool Replaced;
};

} // namespace

CReplaceDlg::CReplaceDlg(CSelfUpdater& updater, int pollPeriodMs, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , Target(updater.TargetPath())
    , Run(updater, pollPeriodMs)
{
    setWindowTitle(UpdateTexts::Replacing());
    setWindowIcon(ProgramIcon());
    QFont songTi(font());
    songTi.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("Noto Serif CJK SC")});
    songTi.setPointSize(10);
    setFont(songTi);

    auto* text = new QLabel(UpdateTexts::Replacing(), this);
    text->setAccessibleName(text->text());
    text->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    const DialogUnits units(font());
    setFixedSize(units.Size(117, 46).expandedTo(sizeHint()));

    connect(&Run, &ReplaceRun::Finished, this, [this](const ReplaceOutcome& outcome, bool) {
        Finished = outcome;
        QCoreApplication::postEvent(this, new ReplaceDoneEvent(outcome.Replaced()));
    });
    Run.Start();
}

ReplaceOutcome CReplaceDlg::Outcome() const
{
    return Finished;
}

QString CReplaceDlg::FailureText(const QString& targetPath, const ReplaceOutcome& outcome)
{
    return UpdateTexts::ReplaceFailed().arg(QFileInfo(targetPath).absolutePath(), outcome.Reason);
}

bool CReplaceDlg::event(QEvent* event)
{
    if (event->type() != WM_REPLACE_DONE)
        return QDialog::event(event);
    if (static_cast<ReplaceDoneEvent*>(event)->Replaced) {
        accept();
        return true;
    }
    // The old program has ended and its file is as it was: say why it was not replaced.
    QMessageBox::warning(this, UpdateTexts::UpdateDialogTitle(), FailureText(Target, Finished));
    reject();
    return true;
}
