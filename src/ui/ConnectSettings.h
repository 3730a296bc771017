#pragma once

#include <QString>

// A server as the connect bar names it.
struct ConnectSettings {
    QString Host;
    QString User;
    QString Password;
    quint32 Port = 21;
    bool Passive = false;
};
