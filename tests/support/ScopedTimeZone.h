#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

// Runs the test process in another time zone (a TZ value) until it ends,
// so that local times of files and listings are read in that zone.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const QByteArray& zone)
        : Saved(qgetenv("TZ"))
        , HadZone(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (HadZone)
            qputenv("TZ", Saved);
        else
            qunsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    const QByteArray Saved;
    const bool HadZone;
};
