// tarnwell-service-unit [--group] PROGRAM FILE: writes the systemd unit that
// runs PROGRAM as the service into FILE, with the very text the service
// dialog installs, so that installing the program lets a desktop user enable
// the service with an administrator's consent alone. --group: the service
// shares its run locks with the group tarnwell (the package makes it).
#include "service/ServiceUnit.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    const bool sharedGroup = !arguments.isEmpty() && arguments[0] == QLatin1String("--group");
    if (sharedGroup)
        arguments.removeFirst();
    if (arguments.size() != 2) {
        QTextStream(stderr) << "usage: tarnwell-service-unit [--group] PROGRAM FILE\n";
        return 64;
    }
    const QByteArray text = ServiceUnit::Text(arguments[0], sharedGroup).toUtf8();
    QFile unit(arguments[1]);
    if (text.isEmpty() || !unit.open(QIODevice::WriteOnly | QIODevice::Truncate) || unit.write(text) != text.size()) {
        QTextStream(stderr) << "tarnwell-service-unit: cannot write " << arguments[1] << '\n';
        return 1;
    }
    return 0;
}
