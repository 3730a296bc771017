#include "ui/ProgramIcon.h"

QIcon ProgramIcon()
{
    // The icon lives in this static library's resources, which the linker keeps only when asked for.
    Q_INIT_RESOURCE(ui);
    return QIcon(QStringLiteral(":/tarnwell/tarnwell.svg"));
}
