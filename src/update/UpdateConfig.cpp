#include "update/UpdateConfig.h"

QString UpdateConfig::CheckAddress() const
{
    QString base = Server.trimmed();
    if (base.isEmpty())
        return {};
    if (!base.contains(QStringLiteral("://")))
        base = QStringLiteral("http://") + base;
    while (base.endsWith(u'/'))
        base.chop(1);
    return base + QStringLiteral("/CheckUpdate/");
}
