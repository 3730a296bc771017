/*
 * Redirects the system and user INI locations of QSettings into a temporary folder, writes one
 * file to each, and checks what AppSettings and UpdateSettings then report. A key present in both
 * files must come from the user's, and a key only in the system's must still show through.
 */
#include "core/AppSettings.h"
#include "update/UpdateSettings.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

// The administrator's file for the machine (/etc/xdg) and each user's own over it.
class AppSettingsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void theSystemsFileGivesWhatTheUsersLeavesOut();

private:
    void Write(const QString& scope, const QByteArray& text);

    QTemporaryDir Folder;
};

void AppSettingsTest::initTestCase()
{
    QVERIFY(Folder.isValid());
    // setPath does not affect QSettings objects that already exist, so both scopes are redirected
    // before a test builds any settings.
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, Folder.filePath(QStringLiteral("etc-xdg")));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Folder.filePath(QStringLiteral("user")));
}

void AppSettingsTest::Write(const QString& scope, const QByteArray& text)
{
    const QString folder = Folder.filePath(scope + QStringLiteral("/Bellwick Inc"));
    QVERIFY(QDir().mkpath(folder));
    QFile file(folder + QStringLiteral("/tarnwell.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), text.size());
}

void AppSettingsTest::theSystemsFileGivesWhatTheUsersLeavesOut()
{
    Write(QStringLiteral("etc-xdg"), "[Settings]\nRequireTLS=1\nTransferConnections=2\nUpdateServer=updates.lan\n");
    Write(QStringLiteral("user"), "[Settings]\nTransferConnections=6\n");
    const AppSettings settings(QStringLiteral("tarnwell"));
    QVERIFY(settings.RequireTLS());
    // The system's file says 2 and the user's says 6, so 6 proves that the user's wins.
    QCOMPARE(settings.TransferConnections(), 6);
    QCOMPARE(settings.UpdateServer(), QStringLiteral("updates.lan"));
    QCOMPARE(UpdateSettings().UpdateServer(), QStringLiteral("updates.lan"));
}

QTEST_GUILESS_MAIN(AppSettingsTest)
#include "tst_AppSettings.moc"
