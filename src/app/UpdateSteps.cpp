/*
 * Runs the self-update's install and restart steps through CSelfUpdater; the install step returns
 * 0 only if the arguments select ReplaceMode and the replacing dialog is accepted, otherwise 1.
 */
#include "app/UpdateSteps.h"

#include "ui/CReplaceDlg.h"
#include "update/CSelfUpdater.h"

namespace {

constexpr int NotReplacedStatus = 1;

} // namespace

int RunUpdateInstall(const QStringList& arguments)
{
    CSelfUpdater updater;
    if (updater.ParseUpdateSwitches(arguments) != CSelfUpdater::ReplaceMode)
        return NotReplacedStatus;
    CReplaceDlg window(updater);
    return window.exec() == QDialog::Accepted ? 0 : NotReplacedStatus;
}

int RunRestartStep(const QStringList& arguments)
{
    CSelfUpdater updater;
    updater.ParseUpdateSwitches(arguments);
    return 0;
}
