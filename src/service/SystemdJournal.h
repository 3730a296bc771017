#pragma once

#include "service/ServiceJournal.h"

// Entries in the systemd journal under the identifier "Tarnwell Service".
class SystemdJournal : public ServiceJournal {
protected:
    void WriteEntry(Level level, const QString& text) override;
};
