#include "app/UpdateSteps.h"

int RunUpdateStep(const StartMode& mode)
{
    // The self-updater is not part of this program yet: both steps end at once, changing nothing.
    Q_UNUSED(mode);
    return 0;
}
