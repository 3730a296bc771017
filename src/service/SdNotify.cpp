/*
 * Builds one state assignment per report and passes it through Send, which records a failed report
 * in the journal if there is one.
 */
#include "service/SdNotify.h"

#include "service/ServiceJournal.h"
#include "service/ServiceText.h"

#include <systemd/sd-daemon.h>

SdNotify::SdNotify(ServiceJournal* journal)
    : Journal(journal)
{
}

bool SdNotify::Ready()
{
    return Send("READY=1");
}

bool SdNotify::Reloading()
{
    return Send("RELOADING=1");
}

bool SdNotify::Status(const QString& text)
{
    // One assignment a line: a line break would start another one.
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return Send("STATUS=" + line.toUtf8());
}

bool SdNotify::Stopping()
{
    return Send("STOPPING=1");
}

bool SdNotify::Send(const QByteArray& state)
{
    // The 0 keeps NOTIFY_SOCKET in the environment for later reports. A result of 0 means no
    // socket was set and counts as success.
    const int result = sd_notify(0, state.constData());
    if (result < 0 && Journal != nullptr)
        Journal->LogEvent(QString::fromUtf8(StatusReportFailedText));
    return result >= 0;
}
