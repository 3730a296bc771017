/*
 * Reads and writes the program's settings in a per-user INI file, with defaults for missing or
 * out-of-range values. The text and number getters go through Text, which puts the key into the
 * Settings section; the timeouts and the connection count check their range on top. No value is
 * cached: each call asks Store again.
 */
#include "core/AppSettings.h"

#include "platform/DecimalText.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

QString ApplicationName(const QString& given)
{
    if (!given.isEmpty())
        return given;
    // Without a given name, the executable's own is used: /opt/sync.v2.exe gives sync.v2, as only
    // the last extension goes.
    const QString path = QCoreApplication::applicationFilePath();
    if (!path.isEmpty())
        return QFileInfo(path).completeBaseName();
    return QString::fromLatin1(MainProgramName);
}

} // namespace

AppSettings::AppSettings(const QString& applicationName)
    : Store(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Bellwick Inc"), ApplicationName(applicationName))
{
}

QString AppSettings::Text(const char* key, const char* defaultValue) const
{
    // The default stands in only for a key that is absent; a key stored with an empty value comes
    // back empty.
    return Store.value(QLatin1String("Settings/") + QLatin1String(key), QString::fromUtf8(defaultValue)).toString();
}

int AppSettings::Seconds(const char* key, int defaultValue) const
{
    const qint64 value = ReadDecimal(Text(key, ""));
    // The range is checked while the value is still 64 bits wide, so the cast cannot overflow.
    // Anything outside 1 to 86400 falls back: 90000 for ConnectTimeout gives 15, not a day.
    return value > 0 && value <= 24 * 3600 ? int(value) : defaultValue;
}

QByteArray AppSettings::WindowGeometry() const
{
    return Store.value(QStringLiteral("Settings/WindowGeometry")).toByteArray();
}

void AppSettings::SetWindowGeometry(const QByteArray& geometry)
{
    Store.setValue(QStringLiteral("Settings/WindowGeometry"), geometry);
}

QString AppSettings::Mini2TrayText() const
{
    return Text("Mini2Tray", "1");
}

bool AppSettings::Mini2Tray() const
{
    // Any number other than 0 is on, so a stored 2 reads as true.
    return ReadDecimal(Mini2TrayText()) != 0;
}

void AppSettings::SetMini2Tray(bool on)
{
    Store.setValue(QStringLiteral("Settings/Mini2Tray"), on ? QStringLiteral("1") : QStringLiteral("0"));
    // Writes the file now; otherwise the change would wait for Qt's event loop or the destructor.
    Store.sync();
}

QByteArray AppSettings::JobFileCodePage() const
{
    return Text("JobFileCodePage", "GBK").toLatin1();
}

QByteArray AppSettings::ServerCodePage() const
{
    return Text("ServerCodePage", "UTF-8").toLatin1();
}

QString AppSettings::HelpPage() const
{
    return Text("HelpPage", "https://www.bellwick.example/tarnwell/help/");
}

QString AppSettings::HomePage() const
{
    return Text("HomePage", "https://www.bellwick.example/tarnwell/");
}

QString AppSettings::UpdateServer() const
{
    return Text("UpdateServer", "update.bellwick.example");
}

int AppSettings::ConnectTimeoutSeconds() const
{
    return Seconds("ConnectTimeout", 15);
}

int AppSettings::ReplyTimeoutSeconds() const
{
    return Seconds("ReplyTimeout", 30);
}

int AppSettings::TransferTimeoutSeconds() const
{
    return Seconds("TransferTimeout", 60);
}

int AppSettings::ListingTimeoutSeconds() const
{
    return Seconds("ListingTimeout", 300);
}

bool AppSettings::RequireTLS() const
{
    return ReadDecimal(Text("RequireTLS", "0")) != 0;
}

QString AppSettings::SpeedLimit() const
{
    return Text("SpeedLimit", "0");
}

int AppSettings::TransferConnections() const
{
    const qint64 value = ReadDecimal(Text("TransferConnections", "4"));
    // Outside the range the default applies, not the nearest bound: 20 gives 4, not 8.
    return value >= 1 && value <= 8 ? int(value) : 4;
}

QString AppSettings::FileName() const
{
    return Store.fileName();
}
