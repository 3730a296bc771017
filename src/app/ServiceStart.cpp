#include "app/ServiceStart.h"

#include <QtGlobal>

int StartServiceMode(int argc, char* argv[])
{
    // Service mode is not part of this program yet: like a hand start outside
    // a service manager, it ends at once.
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    return 0;
}
