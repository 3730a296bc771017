/*
 * Checks which start mode a command line selects and where the instance name ends. Qt Test runs
 * commandLineChoosesTheMode() once for each row of its `_data` slot and hands over the columns by
 * name, so the names and types in QFETCH must match those in addColumn. The mode travels as an int
 * and is cast back from the enumerators on both sides.
 */
#include "app/AppTitle.h"
#include "app/StartMode.h"

#include <QTest>

using namespace Qt::StringLiterals;

class StartModeTest : public QObject {
    Q_OBJECT

private slots:
    void commandLineChoosesTheMode_data();
    void commandLineChoosesTheMode();
    void instanceNameStopsBeforeTheVersion();
};

void StartModeTest::commandLineChoosesTheMode_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("target");
    const QString program = QStringLiteral("/opt/tarnwell/tarnwell");
    QTest::newRow("no arguments") << QStringList {program} << int(StartMode::Windowed) << "";
    QTest::newRow("service") << QStringList {program, u"-service"_s} << int(StartMode::Service) << "";
    // The same -u and /old without a third argument select UpdateInstall further down; with
    // -service behind them the mode is Service and the target stays empty.
    QTest::newRow("service after other arguments") << QStringList {program, u"-u"_s, u"/old"_s, u"-service"_s} << int(StartMode::Service) << "";
    QTest::newRow("service followed by a blank") << QStringList {program, u"-service "_s} << int(StartMode::Windowed) << "";
    QTest::newRow("service in capitals") << QStringList {program, u"-SERVICE"_s} << int(StartMode::Windowed) << "";
    // An argument that merely ends in -service counts, while a trailing blank or capitals do not:
    // the rows fix a case-sensitive match on the ending.
    QTest::newRow("service glued to a word") << QStringList {program, u"x-service"_s} << int(StartMode::Service) << "";
    QTest::newRow("update install") << QStringList {program, u"-u"_s, u"/opt/old/tarnwell"_s} << int(StartMode::UpdateInstall) << "/opt/old/tarnwell";
    QTest::newRow("update install, capital U") << QStringList {program, u"-U"_s, u"/old path"_s} << int(StartMode::UpdateInstall) << "/old path";
    QTest::newRow("-u without a path") << QStringList {program, u"-u"_s} << int(StartMode::Windowed) << "";
    QTest::newRow("-u not first") << QStringList {program, u"x"_s, u"-u"_s, u"/old"_s} << int(StartMode::Windowed) << "";
    QTest::newRow("restart step") << QStringList {program, u"-r"_s} << int(StartMode::RestartStep) << "";
    QTest::newRow("restart step, capital R") << QStringList {program, u"-R"_s} << int(StartMode::RestartStep) << "";
    QTest::newRow("-r with more") << QStringList {program, u"-r"_s, u"x"_s} << int(StartMode::Windowed) << "";
    QTest::newRow("help") << QStringList {program, u"--help"_s} << int(StartMode::Help) << "";
    QTest::newRow("short help") << QStringList {program, u"-h"_s} << int(StartMode::Help) << "";
    QTest::newRow("version") << QStringList {program, u"--version"_s} << int(StartMode::Version) << "";
    QTest::newRow("help with more") << QStringList {program, u"--help"_s, u"x"_s} << int(StartMode::Windowed) << "";
    QTest::newRow("other arguments") << QStringList {program, u"--verbose"_s} << int(StartMode::Windowed) << "";
}

void StartModeTest::commandLineChoosesTheMode()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, mode);
    QFETCH(QString, target);
    const StartMode start = StartMode::FromArguments(arguments);
    QCOMPARE(int(start.Mode), mode);
    QCOMPARE(start.TargetPath, target);
}

void StartModeTest::instanceNameStopsBeforeTheVersion()
{
    QCOMPARE(InstanceName(), QStringLiteral("Tarnwell v"));
}

// No application object is created, so the functions tested here have to work without one.
QTEST_APPLESS_MAIN(StartModeTest)
#include "tst_StartMode.moc"
