#include "service/RecordingJournal.h"
#include "service/ServiceText.h"
#include "service/ServiceUnit.h"
#include "service/SystemdManagerStandIn.h"
#include "service/SystemdServiceManager.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using Result = SystemdServiceManager::Result;
namespace {

const QString Unit = QString::fromLatin1(ServiceUnit::UnitName);

// What the stand-in manager knows of the unit at its start.
struct Setup {
    // UnitFolder is left alone here, because StartStandIn() fills it in for the test at hand.
    SystemdManagerStandIn::Options Options;

    // Calls can be chained, each adding to the copy it was called on: Setup().Enabled().Running()
    // gives a unit that is in both lists. The three list setters assign, so repeating one still
    // leaves a single entry.
    Setup Enabled() const { return With([](auto& o) { o.Enabled = {Unit}; }); }
    Setup Running() const { return With([](auto& o) { o.Running = {Unit}; }); }
    Setup Loaded() const { return With([](auto& o) { o.Loaded = {Unit}; }); }
    // Appends instead of assigning, so one chain can deny several methods. The name is the bare
    // method name, such as "StopUnit", without its arguments.
    Setup Deny(const QString& method) const { return With([method](auto& o) { o.Denied << method; }); }
    Setup RefuseStop() const { return With([](auto& o) { o.RefuseStop = true; }); }
    Setup StopPending(int polls) const { return With([polls](auto& o) { o.StopPending = polls; }); }
    Setup NeverStops() const { return With([](auto& o) { o.NeverStops = true; }); }
    Setup NoManager() const { return With([](auto& o) { o.NoManager = true; }); }
    Setup Consent(const QString& answer) const { return With([answer](auto& o) { o.Consent = answer; }); }
    Setup SystemdActionsOnly() const { return With([](auto& o) { o.SystemdActionsOnly = true; }); }

    // Changes a copy and returns it by value, which lets the methods above be const and work on a
    // temporary.
    template <typename Change>
    Setup With(Change change) const
    {
        Setup changed = *this;
        change(changed.Options);
        return changed;
    }
};

} // namespace

// Lets a Setup be a column of a test's data table. The macro specialises a Qt template, so it has
// to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Setup)

class SystemdServiceManagerTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void isInstalledOnlyWhenTheUnitIsEnabled_data();
    void isInstalledOnlyWhenTheUnitIsEnabled();
    void installWritesAndEnablesTheUnitWithoutStartingIt();
    void programPathOfAnySpellingGivesAUnitSystemdAcceptsOrIsRefused_data();
    void programPathOfAnySpellingGivesAUnitSystemdAcceptsOrIsRefused();
    void unitIsSandboxedAtMediumExposureOrBetter();
    void consentIsAskedOnceBeforeAnyChange_data();
    void consentIsAskedOnceBeforeAnyChange();
    void consentWithoutTheProgramsActionAsksForEachOfTheManagers();
    void installWhenInstalledChangesNothing();
    void installThatFailsLeavesNoUnitBehind_data();
    void installThatFailsLeavesNoUnitBehind();
    void refusedInstallKeepsAUnitThatWasAlreadyThere();
    void installEnablesAUnitInPlaceWithoutRewritingIt();
    void removeStopsDisablesAndDeletesTheUnit_data();
    void removeStopsDisablesAndDeletesTheUnit();
    void removeWhenNotInstalledTouchesNothing();
    void refusedStopChangesNothing_data();
    void refusedStopChangesNothing();
    void stopThatNeverEndsIsJournaledAndTheRemovalGoesOn();
    void managerOrBusMissingIsReportedAsUnavailable();

private:
    bool StartStandIn(const Setup& setup = {});
    SystemdServiceManager::Options ManagerOptions() const;
    QString UnitPath() const;
    bool WriteUnit() const;
    // Runs systemd-analyze with arguments; empty when it passed, else why not.
    QString Analyze(const QStringList& arguments, bool* skip);

    std::unique_ptr<QTemporaryDir> Folder;
    std::unique_ptr<SystemdManagerStandIn> StandIn;
    // ManagerOptions() lends this to the manager as a bare pointer. The managers are locals of the
    // tests, so they are gone before init() puts a new journal here.
    std::unique_ptr<RecordingJournal> Journal;
    // Read by WriteUnit() and ManagerOptions() at the moment they are called, so a test that wants
    // another path must set it before either.
    QString ProgramPath;
};

// Qt Test calls this before each test and again before each row of a data table, so no row sees
// the files, calls or journal entries of the one before.
void SystemdServiceManagerTest::init()
{
    Folder = std::make_unique<QTemporaryDir>();
    QVERIFY(Folder->isValid());
    QVERIFY(QDir().mkpath(Folder->filePath(QStringLiteral("units"))));
    StandIn.reset();
    Journal = std::make_unique<RecordingJournal>();
    // A path with a blank, a specifier and a variable sign, all to be read literally.
    ProgramPath = Folder->filePath(QStringLiteral("opt %h/$HOME/tarnwell"));
}

bool SystemdServiceManagerTest::StartStandIn(const Setup& setup)
{
    SystemdManagerStandIn::Options options = setup.Options;
    options.UnitFolder = Folder->filePath(QStringLiteral("units"));
    StandIn = std::make_unique<SystemdManagerStandIn>();
    if (StandIn->Start(options))
        return true;
    qWarning() << StandIn->ErrorText();
    return false;
}

SystemdServiceManager::Options SystemdServiceManagerTest::ManagerOptions() const
{
    SystemdServiceManager::Options options;
    options.BusAddress = StandIn->BusAddress();
    options.UnitFolder = Folder->filePath(QStringLiteral("units"));
    options.ProgramPath = ProgramPath;
    // A short pause between two looks at a stopping unit, as some removals below look three times.
    options.StopPollMilliseconds = 10;
    options.Journal = Journal.get();
    // Tests that ask for consent say so; root is never asked.
    options.AskConsent = false;
    return options;
}

QString SystemdServiceManagerTest::UnitPath() const
{
    return Folder->filePath(QStringLiteral("units/") + Unit);
}

// Writes the same text that a successful Install() is expected to leave for the current
// ProgramPath.
bool SystemdServiceManagerTest::WriteUnit() const
{
    return TestFiles::Write(UnitPath(), ServiceUnit::Text(ProgramPath).toUtf8());
}

void SystemdServiceManagerTest::isInstalledOnlyWhenTheUnitIsEnabled_data()
{
    QTest::addColumn<bool>("unitFile");
    QTest::addColumn<Setup>("standIn");
    QTest::addColumn<bool>("installed");

    QTest::newRow("no unit file") << false << Setup() << false;
    QTest::newRow("enabled") << true << Setup().Enabled() << true;
    QTest::newRow("disabled") << true << Setup() << false;
    // The unit is enabled in this row and the next, yet the manager's answer cannot be had.
    // IsInstalled() has no way to report an error, so an unknown state comes out as not installed.
    QTest::newRow("state refused") << true << Setup().Enabled().Deny(QStringLiteral("GetUnitFileState")) << false;
    QTest::newRow("no manager") << true << Setup().Enabled().NoManager() << false;
}

void SystemdServiceManagerTest::isInstalledOnlyWhenTheUnitIsEnabled()
{
    QFETCH(bool, unitFile);
    QFETCH(Setup, standIn);
    QFETCH(bool, installed);
    if (unitFile)
        QVERIFY(WriteUnit());
    QVERIFY(StartStandIn(standIn));
    SystemdServiceManager manager(ManagerOptions());
    QCOMPARE(manager.IsInstalled(), installed);
}

void SystemdServiceManagerTest::installWritesAndEnablesTheUnitWithoutStartingIt()
{
    QVERIFY(StartStandIn());
    SystemdServiceManager manager(ManagerOptions());
    QCOMPARE(manager.Install(), Result::Done);

    QCOMPARE(TestFiles::Read(UnitPath()), ServiceUnit::Text(ProgramPath).toUtf8());
    // The unit decides what the manager runs, so neither the group nor others may write it. The
    // other bits are masked out: mode 0644 leaves nothing and passes, 0664 leaves WriteGroup and
    // fails.
    QCOMPARE(QFile::permissions(UnitPath()) & (QFile::WriteGroup | QFile::WriteOther), QFile::Permissions());
    // The whole list is compared, so this also shows that no StartUnit was sent. The two false
    // values are systemd's runtime and force arguments: the enabling outlasts a reboot and does
    // not replace conflicting links.
    QCOMPARE(StandIn->Calls(), (QStringList{
        QStringLiteral("GetUnitFileState [\"tarnwell.service\"]"),
        QStringLiteral("EnableUnitFiles [[\"tarnwell.service\"], false, false]"),
        QStringLiteral("Reload []"),
    }));
    // Asked only after the calls were compared, because IsInstalled() queries the manager too and
    // would add a call to the list.
    QVERIFY(manager.IsInstalled());
    QVERIFY(Journal->Entries().isEmpty());
}

// The returned text has three meanings: empty is a pass, text with skip unset is a complaint about
// the unit, and text with skip set says why nothing could be checked. Callers must look at skip
// before they compare the text, or a machine without the tool would fail the test.
QString SystemdServiceManagerTest::Analyze(const QStringList& arguments, bool* skip)
{
    *skip = false;
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty()) {
        *skip = true;
        return QStringLiteral("systemd-analyze is not installed: the unit is not checked here");
    }
    QProcess run;
    run.start(analyze, arguments);
    // Also false when the program could not be started. As skip is still unset, both cases fail
    // the test instead of passing for a check that was made.
    if (!run.waitForFinished(60000))
        return QStringLiteral("systemd-analyze did not end");
    const QString complaints = QString::fromUtf8(run.readAllStandardError()).trimmed();
    // This message is about the machine and not about the unit, so it leads to a skip where other
    // errors count as complaints.
    if (run.exitCode() != 0 && complaints.contains(QLatin1String("System has not been booted with systemd"))) {
        *skip = true;
        return QStringLiteral("systemd-analyze needs a running systemd here: the unit is not checked");
    }
    // An exit code of 0 is not enough, since a warning on the error stream counts as a complaint
    // as well.
    if (run.exitCode() == 0 && complaints.isEmpty())
        return {};
    return complaints + QString::fromUtf8(run.readAllStandardOutput()).trimmed();
}

void SystemdServiceManagerTest::programPathOfAnySpellingGivesAUnitSystemdAcceptsOrIsRefused_data()
{
    // The names are appended to the temporary folder, so the program path is absolute and the odd
    // characters stand inside it. Characters that the unit text can carry literally are accepted;
    // quotes, backslash and tab have the path refused.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("blank, specifier, variable sign") << "opt %h/$HOME/tarnwell" << true;
    QTest::newRow("Chinese") << "同步工具/程序" << true;
    QTest::newRow("semicolon and brackets") << "a;b/[x]{y}/tarnwell" << true;
    QTest::newRow("leading dash and at sign") << "-@+!:/tarnwell" << true;
    QTest::newRow("single quote") << "it's/tarnwell" << false;
    QTest::newRow("double quote") << "say \"hi\"/tarnwell" << false;
    QTest::newRow("backslash") << "back\\slash/tarnwell" << false;
    QTest::newRow("tab") << "tab\there/tarnwell" << false;
}

void SystemdServiceManagerTest::programPathOfAnySpellingGivesAUnitSystemdAcceptsOrIsRefused()
{
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    ProgramPath = Folder->filePath(name);
    // The checker insists that ExecStart names an executable file, found under its literal name.
    QVERIFY(QDir().mkpath(QFileInfo(ProgramPath).path()));
    // QFile::copy takes the permissions along, so the copy can be executed like its source. It
    // does not overwrite, which is no hindrance as the folder is new for each row.
    QVERIFY(QFile::copy(QStringLiteral("/bin/true"), ProgramPath));
    QVERIFY(StartStandIn());
    SystemdServiceManager manager(ManagerOptions());
    if (!accepted) {
        QCOMPARE(manager.Install(), Result::ProgramPathRefused);
        QVERIFY(!QFile::exists(UnitPath()));
        // The path is judged before anything else: not even the unit's state is asked for, and no
        // file is written.
        QCOMPARE(StandIn->CalledMethods(), QStringList());
        return;
    }
    QCOMPARE(manager.Install(), Result::Done);
    bool skip = false;
    // With --man=no the result does not depend on which manual pages this machine has.
    const QString complaints = Analyze({QStringLiteral("verify"), QStringLiteral("--man=no"), UnitPath()}, &skip);
    if (skip)
        QSKIP(qPrintable(complaints));
    QCOMPARE(complaints, QString());
}

void SystemdServiceManagerTest::unitIsSandboxedAtMediumExposureOrBetter()
{
    QVERIFY(QDir().mkpath(QFileInfo(ProgramPath).path()));
    QVERIFY(QFile::copy(QStringLiteral("/bin/true"), ProgramPath));
    QVERIFY(WriteUnit());
    // The threshold is given in tenths, so 6.9 becomes 69. Above it the tool ends with an error,
    // which Analyze() turns into a complaint.
    bool skip = false;
    // 6.9 is the worst exposure systemd still calls MEDIUM.
    const QString complaints = Analyze({QStringLiteral("security"), QStringLiteral("--offline=true"),
        QStringLiteral("--threshold=69"), QStringLiteral("--no-pager"), UnitPath()}, &skip);
    if (skip)
        QSKIP(qPrintable(complaints));
    QCOMPARE(complaints, QString());
}

// The state comes first in each row, before the user is asked. After a refusal nothing more is
// sent; after a timeout the open question is withdrawn with CancelCheckAuthorization.
void SystemdServiceManagerTest::consentIsAskedOnceBeforeAnyChange_data()
{
    QTest::addColumn<bool>("install");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<Result>("result");
    QTest::addColumn<QStringList>("calls");
    const QString state = QStringLiteral("GetUnitFileState");
    const QString ask = QStringLiteral("CheckAuthorization");
    const QString cancel = QStringLiteral("CancelCheckAuthorization");
    QTest::newRow("install, granted") << true << "grant" << Result::Done
                                      << QStringList{state, ask, QStringLiteral("EnableUnitFiles"), QStringLiteral("Reload")};
    QTest::newRow("install, refused") << true << "refuse" << Result::ConsentRefused << QStringList{state, ask};
    QTest::newRow("install, not answered") << true << "never" << Result::ConsentTimedOut << QStringList{state, ask, cancel};
    // The unit is enabled but neither running nor loaded here, so no GetUnit or Get follows the
    // stop.
    QTest::newRow("remove, granted") << false << "grant" << Result::Done
                                     << QStringList{state, ask, QStringLiteral("StopUnit"), QStringLiteral("DisableUnitFiles"),
                                            QStringLiteral("Reload")};
    QTest::newRow("remove, refused") << false << "refuse" << Result::ConsentRefused << QStringList{state, ask};
    QTest::newRow("remove, not answered") << false << "never" << Result::ConsentTimedOut << QStringList{state, ask, cancel};
}

void SystemdServiceManagerTest::consentIsAskedOnceBeforeAnyChange()
{
    QFETCH(bool, install);
    QFETCH(QString, answer);
    QFETCH(Result, result);
    QFETCH(QStringList, calls);
    if (!install)
        QVERIFY(WriteUnit());
    // A removal starts from a unit that is written and enabled, an install from an empty unit
    // folder.
    QVERIFY(StartStandIn(install ? Setup().Consent(answer) : Setup().Enabled().Consent(answer)));
    SystemdServiceManager::Options options = ManagerOptions();
    options.AskConsent = true;
    // Limits how long the "never" rows wait before they end as timed out.
    options.ConsentTimeoutMilliseconds = 500;
    SystemdServiceManager manager(options);

    QCOMPARE(install ? manager.Install() : manager.Remove(), result);
    QCOMPARE(StandIn->CalledMethods(), calls);
    // Our own action, with the user allowed to answer.
    QVERIFY(StandIn->Calls().contains(
        QStringLiteral("CheckAuthorization [\"system-bus-name\", \"com.bellwick.tarnwell.manage-service\", 1]")));
    // True when the unit should be there afterwards. Install and Done gives true, install and
    // refused gives false, remove and Done gives false, remove and refused gives true: without
    // consent the file stays as it was.
    const bool installedAfter = install == (result == Result::Done);
    QCOMPARE(QFile::exists(UnitPath()), installedAfter);
}

void SystemdServiceManagerTest::consentWithoutTheProgramsActionAsksForEachOfTheManagers()
{
    // With only systemd's own actions known, the program's single action cannot cover the work, so
    // the manager falls back to asking for systemd's actions one by one.
    QVERIFY(StartStandIn(Setup().SystemdActionsOnly()));
    SystemdServiceManager::Options options = ManagerOptions();
    options.AskConsent = true;
    SystemdServiceManager manager(options);

    QCOMPARE(manager.Install(), Result::Done);
    // The order counts, as the whole list is compared. The right to manage units is asked for as
    // well, though an install stops and starts nothing.
    QCOMPARE(StandIn->Calls().filter(QStringLiteral("CheckAuthorization")), (QStringList{
        QStringLiteral("CheckAuthorization [\"system-bus-name\", \"com.bellwick.tarnwell.manage-service\", 1]"),
        QStringLiteral("CheckAuthorization [\"system-bus-name\", \"org.freedesktop.systemd1.manage-unit-files\", 1]"),
        QStringLiteral("CheckAuthorization [\"system-bus-name\", \"org.freedesktop.systemd1.reload-daemon\", 1]"),
        QStringLiteral("CheckAuthorization [\"system-bus-name\", \"org.freedesktop.systemd1.manage-units\", 1]"),
    }));
}

void SystemdServiceManagerTest::installWhenInstalledChangesNothing()
{
    // Deliberately unlike the text that Install() writes, so that a rewrite would show in the
    // comparison below.
    QVERIFY(TestFiles::Write(UnitPath(), "[Service]\nExecStart=/elsewhere\n"));
    QVERIFY(StartStandIn(Setup().Enabled()));
    SystemdServiceManager manager(ManagerOptions());
    QCOMPARE(manager.Install(), Result::AlreadyInstalled);
    QCOMPARE(TestFiles::Read(UnitPath()), QByteArray("[Service]\nExecStart=/elsewhere\n"));
    QCOMPARE(StandIn->CalledMethods(), QStringList{QStringLiteral("GetUnitFileState")});
}

void SystemdServiceManagerTest::installThatFailsLeavesNoUnitBehind_data()
{
    QTest::addColumn<Setup>("standIn");
    QTest::addColumn<bool>("folderMissing");
    QTest::addColumn<Result>("result");
    QTest::addColumn<QStringList>("calls");

    const QString state = QStringLiteral("GetUnitFileState");
    const QString enable = QStringLiteral("EnableUnitFiles");
    const QString reload = QStringLiteral("Reload");
    const QString disable = QStringLiteral("DisableUnitFiles");
    // The file was written before the refusal and has to be deleted again. Nothing was enabled, so
    // no DisableUnitFiles is sent.
    QTest::newRow("enabling refused") << Setup().Deny(enable) << false << Result::AccessDenied << QStringList{state, enable};
    // Here the enabling had already worked, so it is undone with DisableUnitFiles besides deleting
    // the file.
    QTest::newRow("reload refused") << Setup().Deny(reload) << false << Result::AccessDenied
                                    << QStringList{state, enable, reload, disable};
    // Install() reports the refused state as AccessDenied and goes no further, where IsInstalled()
    // just answers false.
    QTest::newRow("state refused") << Setup().Deny(state) << false << Result::AccessDenied << QStringList{state};
    // The write comes between the state query and the enabling, so a failed write leaves nothing
    // to undo on the bus.
    QTest::newRow("no unit folder") << Setup() << true << Result::UnitNotWritten << QStringList{state};
    QTest::newRow("no manager") << Setup().NoManager() << false << Result::ManagerUnavailable << QStringList{};
}

void SystemdServiceManagerTest::installThatFailsLeavesNoUnitBehind()
{
    QFETCH(Setup, standIn);
    QFETCH(bool, folderMissing);
    QFETCH(Result, result);
    QFETCH(QStringList, calls);
    QVERIFY(StartStandIn(standIn));
    SystemdServiceManager::Options options = ManagerOptions();
    if (folderMissing)
        options.UnitFolder = Folder->filePath(QStringLiteral("missing"));
    SystemdServiceManager manager(options);

    QCOMPARE(manager.Install(), result);
    QVERIFY(!QFile::exists(UnitPath()));
    QCOMPARE(StandIn->CalledMethods(), calls);
    QVERIFY(!manager.IsInstalled());
}

void SystemdServiceManagerTest::refusedInstallKeepsAUnitThatWasAlreadyThere()
{
    // A unit a package put in place, not enabled yet.
    QVERIFY(WriteUnit());
    QVERIFY(StartStandIn(Setup().Deny(QStringLiteral("EnableUnitFiles"))));
    SystemdServiceManager manager(ManagerOptions());
    QCOMPARE(manager.Install(), Result::AccessDenied);
    // This is the same text Install() would write, so it shows that the clean-up after the refusal
    // did not delete the file. That a unit in place is not rewritten is shown by the next test,
    // which uses another text.
    QCOMPARE(TestFiles::Read(UnitPath()), ServiceUnit::Text(ProgramPath).toUtf8());
}

void SystemdServiceManagerTest::installEnablesAUnitInPlaceWithoutRewritingIt()
{
    // The package's unit, for the program in /usr/bin rather than this one.
    const QByteArray packaged = ServiceUnit::Text(QStringLiteral("/usr/bin/tarnwell")).toUtf8();
    QVERIFY(TestFiles::Write(UnitPath(), packaged));
    QVERIFY(StartStandIn());
    SystemdServiceManager manager(ManagerOptions());
    QCOMPARE(manager.Install(), Result::Done);
    // The enabled state decides, not the content: the unit counts as installed although it names a
    // different program.
    QVERIFY(manager.IsInstalled());
    QCOMPARE(TestFiles::Read(UnitPath()), packaged);
}

void SystemdServiceManagerTest::removeStopsDisablesAndDeletesTheUnit_data()
{
    QTest::addColumn<Setup>("standIn");
    QTest::addColumn<QStringList>("calls");

    const QString state = QStringLiteral("GetUnitFileState");
    const QString stop = QStringLiteral("StopUnit");
    const QString unit = QStringLiteral("GetUnit");
    const QString get = QStringLiteral("Get");
    const QString disable = QStringLiteral("DisableUnitFiles");
    const QString reload = QStringLiteral("Reload");
    // StopUnit does not wait for the end of the unit, so the manager looks for itself: GetUnit
    // finds the unit, Get reads its state. One look is enough here.
    QTest::newRow("running, stops at once") << Setup().Enabled().Running()
                                            << QStringList{state, stop, unit, get, disable, reload};
    // Two looks find the unit still stopping and the third finds it stopped, hence three pairs of
    // GetUnit and Get before the disabling.
    QTest::newRow("running, stops slowly") << Setup().Enabled().Running().StopPending(2)
                                           << QStringList{state, stop, unit, get, unit, get, unit, get, disable, reload};
    QTest::newRow("loaded, not running") << Setup().Enabled().Loaded()
                                         << QStringList{state, stop, unit, get, disable, reload};
    // A unit that is not loaded has no state to wait for, so the disabling follows the stop
    // directly.
    QTest::newRow("not loaded") << Setup().Enabled() << QStringList{state, stop, disable, reload};
    // A unit file that is in place but not enabled is removed as well, though IsInstalled() would
    // answer false for it.
    QTest::newRow("disabled") << Setup() << QStringList{state, stop, disable, reload};
}

void SystemdServiceManagerTest::removeStopsDisablesAndDeletesTheUnit()
{
    QFETCH(Setup, standIn);
    QFETCH(QStringList, calls);
    QVERIFY(WriteUnit());
    QVERIFY(StartStandIn(standIn));
    SystemdServiceManager manager(ManagerOptions());

    QCOMPARE(manager.Remove(), Result::Done);
    QVERIFY(!QFile::exists(UnitPath()));
    QCOMPARE(StandIn->CalledMethods(), calls);
    QVERIFY(StandIn->Calls().contains(QStringLiteral("StopUnit [\"tarnwell.service\", \"replace\"]")));
    QVERIFY(Journal->Entries().isEmpty());
    QVERIFY(!manager.IsInstalled());
}

void SystemdServiceManagerTest::removeWhenNotInstalledTouchesNothing()
{
    QVERIFY(StartStandIn());
    SystemdServiceManager manager(ManagerOptions());
    QCOMPARE(manager.Remove(), Result::NotInstalled);
    // With no file and nothing enabled, one question settles it: no stop, disable or reload is
    // sent.
    QCOMPARE(StandIn->CalledMethods(), QStringList{QStringLiteral("GetUnitFileState")});
}

void SystemdServiceManagerTest::refusedStopChangesNothing_data()
{
    QTest::addColumn<Setup>("standIn");
    QTest::addColumn<Result>("result");
    QTest::addColumn<QStringList>("journal");

    // The two rows differ in the journal: a stop that the manager refuses is journaled, one that
    // the caller was not authorised for is only returned.
    QTest::newRow("stop refused") << Setup().Enabled().Running().RefuseStop()
                                  << Result::StopRefused << QStringList{QString::fromUtf8(StopFailedText)};
    QTest::newRow("stop not authorised") << Setup().Enabled().Running().Deny(QStringLiteral("StopUnit"))
                                         << Result::AccessDenied << QStringList{};
}

void SystemdServiceManagerTest::refusedStopChangesNothing()
{
    QFETCH(Setup, standIn);
    QFETCH(Result, result);
    QFETCH(QStringList, journal);
    QVERIFY(WriteUnit());
    QVERIFY(StartStandIn(standIn));
    SystemdServiceManager manager(ManagerOptions());

    QCOMPARE(manager.Remove(), result);
    QVERIFY(QFile::exists(UnitPath()));
    // The list ends with StopUnit, so a service that may still be running is neither disabled nor
    // deleted.
    QCOMPARE(StandIn->CalledMethods(), (QStringList{QStringLiteral("GetUnitFileState"), QStringLiteral("StopUnit")}));
    QCOMPARE(Journal->Texts(), journal);
    QVERIFY(manager.IsInstalled());
}

void SystemdServiceManagerTest::stopThatNeverEndsIsJournaledAndTheRemovalGoesOn()
{
    QVERIFY(WriteUnit());
    QVERIFY(StartStandIn(Setup().Enabled().Running().NeverStops()));
    SystemdServiceManager::Options options = ManagerOptions();
    // With three looks allowed and a unit that keeps running, the manager gives up after the third
    // and goes on with the removal.
    options.StopPollLimit = 3;
    SystemdServiceManager manager(options);

    QCOMPARE(manager.Remove(), Result::Done);
    // QStringList::count compares whole entries, so GetUnit and GetUnitFileState are not counted.
    QCOMPARE(StandIn->CalledMethods().count(QStringLiteral("Get")), 3);
    // The same text as for a refused stop, but here the result is still Done.
    QCOMPARE(Journal->Texts(), QStringList{QString::fromUtf8(StopFailedText)});
    QVERIFY(!QFile::exists(UnitPath()));
    QVERIFY(!manager.IsInstalled());
}

void SystemdServiceManagerTest::managerOrBusMissingIsReportedAsUnavailable()
{
    QVERIFY(WriteUnit());
    SystemdServiceManager::Options options;
    // There is no socket at this path, so the connection to the bus itself fails, unlike the
    // NoManager rows, where a bus is running.
    options.BusAddress = QStringLiteral("unix:path=") + Folder->filePath(QStringLiteral("no-bus"));
    options.UnitFolder = Folder->filePath(QStringLiteral("units"));
    options.ProgramPath = ProgramPath;
    SystemdServiceManager manager(options);
    QCOMPARE(manager.Install(), Result::ManagerUnavailable);
    QCOMPARE(manager.Remove(), Result::ManagerUnavailable);
    QVERIFY(!manager.IsInstalled());
    // Neither call touched the file, although Remove() would otherwise have deleted it.
    QCOMPARE(TestFiles::Read(UnitPath()), ServiceUnit::Text(ProgramPath).toUtf8());
}

// Builds main() on a QCoreApplication, so no display is needed. The moc output is included below
// because a class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(SystemdServiceManagerTest)
#include "tst_SystemdServiceManager.moc"
