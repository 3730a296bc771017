// tarnwell-service-unit PROGRAM FILE: writes the systemd unit that runs
// PROGRAM as the service into FILE, with the very text the service dialog
// installs, so that installing the program lets a desktop user enable the
// service with an administrator's consent alone.
#include "service/ServiceUnit.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 3) {
        QTextStream(stderr) << "usage: tarnwell-service-unit PROGRAM FILE\n";
        return 64;
    }
    const QByteArray text = ServiceUnit::Text(arguments[1]).toUtf8();
    QFile unit(arguments[2]);
    if (text.isEmpty() || !unit.open(QIODevice::WriteOnly | QIODevice::Truncate) || unit.write(text) != text.size()) {
        QTextStream(stderr) << "tarnwell-service-unit: cannot write " << arguments[2] << '\n';
        return 1;
    }
    return 0;
}
