/*
 * Reads the update settings from a per-user INI file and gathers them into one UpdateConfig. Each
 * getter reads the store anew and checks its own value: a number out of range gives the default,
 * an unusable key gives an empty one. Config is a snapshot, so later changes to the store do not
 * reach it.
 */
#include "update/UpdateSettings.h"

#include "platform/DecimalText.h"
#include "platform/ProgramName.h"

#include <QCoreApplication>

namespace {

constexpr int DefaultTimeoutSeconds = 30;
// Keeps the timeout in milliseconds within an int: at most 3600000.
constexpr int MaxTimeoutSeconds = 3600;
constexpr qsizetype Ed25519KeySize = 32;
constexpr qint64 MaxUpdateMebibytes = 64 * 1024;

QString Key(const char* name)
{
    // QSettings takes the part before the slash as the INI section.
    return QLatin1String("Settings/") + QLatin1String(name);
}

} // namespace

bool UpdateSettings::IsPackageManaged(const QString& programPath)
{
    // /usr belongs to the distribution's packages; /usr/local and /opt to the administrator.
    return programPath.startsWith(QLatin1String("/usr/")) && !programPath.startsWith(QLatin1String("/usr/local/"));
}

UpdateSettings::UpdateSettings()
    : Store(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Bellwick Inc"), QString::fromLatin1(MainProgramName))
{
}

QString UpdateSettings::UpdateServer() const
{
    // The default stands in only for an absent entry; one that is present but empty stays empty
    // and turns the checks off.
    return Store.value(Key("UpdateServer"), QStringLiteral("update.bellwick.example")).toString().trimmed();
}

QByteArray UpdateSettings::UpdatePublicKey() const
{
    const QString text = Store.value(Key("UpdatePublicKey"), QStringLiteral(TARNWELL_UPDATE_PUBLIC_KEY)).toString();
    // Stops at a character that is not base64 instead of skipping it, so a mistyped key is
    // refused.
    const auto decoded = QByteArray::fromBase64Encoding(text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == Ed25519KeySize ? decoded.decoded : QByteArray();
}

int UpdateSettings::UpdateTimeoutSeconds() const
{
    const qint64 value = ReadDecimal(Store.value(Key("UpdateTimeout")).toString());
    // Out of range means the default, not the nearest limit: 3601 gives 30.
    return value > 0 && value <= MaxTimeoutSeconds ? int(value) : DefaultTimeoutSeconds;
}

qint64 UpdateSettings::UpdateMaxSizeBytes() const
{
    const qint64 mebibytes = ReadDecimal(Store.value(Key("UpdateMaxSize")).toString());
    return mebibytes > 0 && mebibytes <= MaxUpdateMebibytes ? mebibytes * 1024 * 1024 : UpdateConfig::DefaultMaxDownloadBytes;
}

UpdateConfig UpdateSettings::Config() const
{
    UpdateConfig config;
    config.Server = UpdateServer();
    config.PublicKey = UpdatePublicKey();
    config.TimeoutMs = UpdateTimeoutSeconds() * 1000;
    config.MaxDownloadBytes = UpdateMaxSizeBytes();
    config.AnnounceOnly = IsPackageManaged(QCoreApplication::applicationFilePath());
    return config;
}

QString UpdateSettings::FileName() const
{
    return Store.fileName();
}
