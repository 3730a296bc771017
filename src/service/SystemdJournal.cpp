#include "service/SystemdJournal.h"

#include "service/ServiceText.h"

#include <syslog.h>
#include <systemd/sd-journal.h>

void SystemdJournal::WriteEntry(Level level, const QString& text)
{
    const int priority = level == Level::Warning ? LOG_WARNING : LOG_INFO;
    // A journal that is not there drops the entry; nothing else depends on it.
    sd_journal_send("MESSAGE=%s", text.toUtf8().constData(),
                    "PRIORITY=%i", priority,
                    "SYSLOG_IDENTIFIER=%s", ServiceName,
                    nullptr);
}
