#include "ModalAnswerer.h"

#include "core/SyncCore.h"
#include "service/RecordingJournal.h"
#include "service/ServiceText.h"
#include "service/ServiceUnit.h"
#include "service/SystemdManagerStandIn.h"
#include "service/SystemdServiceManager.h"
#include "support/TestFiles.h"
#include "ui/CMainDlg.h"
#include "ui/CServiceDlg.h"
#include "ui/CommandIds.h"
#include "ui/ProgramTitle.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWhatsThis>

using namespace Qt::StringLiterals;
using Result = SystemdServiceManager::Result;

namespace {

const QString Unit = QString::fromLatin1(ServiceUnit::UnitName);

// Finds a button by its accessible name and gives null when there is none. Most callers use the
// result at once, so the name has to match exactly.
QPushButton* Button(const QWidget& dialog, const QString& name)
{
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->accessibleName() == name)
            return button;
    }
    return nullptr;
}

// Where the dialog sends the web browser.
class OpenedUrls : public QObject {
    Q_OBJECT

public:
    QList<QUrl> Opened;

public slots:
    // Called by name through Qt's meta-object system, so it has to stay a slot and keep its QUrl
    // parameter.
    void Open(const QUrl& url) { Opened.append(url); }
};

} // namespace

// Lets the options be a column of a test data table, as the failure rows further down need.
Q_DECLARE_METATYPE(SystemdManagerStandIn::Options)

class CServiceDlgTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void dialogShowsItsTextsAndNamesEveryControl();
    void onlyTheButtonThatAppliesIsEnabled_data();
    void onlyTheButtonThatAppliesIsEnabled();
    void installRunsOffTheWindowsThreadAndThenOffersRemoval();
    void removeStopsAndDeletesTheService();
    void windowKeepsAnsweringWhileTheManagerWorks();
    void failedChangesSayWhyAndChangeNothing_data();
    void failedChangesSayWhyAndChangeNothing();
    void removeOfAServiceGoneMeanwhileSaysItIsNotInstalled();
    void helpButtonOpensTheHelpPage();
    void windowMarksTheInstalledServiceAndOpensTheDialog();

private:
    bool StartStandIn(SystemdManagerStandIn::Options options);
    SystemdServiceManager::Options ManagerOptions() const;
    QString UnitFolder() const { return Folder->filePath(u"units"_s); }
    QString UnitPath() const { return Folder->filePath(u"units/"_s + Unit); }
    bool WriteUnit() const { return TestFiles::Write(UnitPath(), ServiceUnit::Text(ProgramPath).toUtf8()); }
    bool Installed() const;
    // Opens the dialog and waits until it knows whether the service is installed.
    std::unique_ptr<CServiceDlg> OpenDialog(const SystemdServiceManager::Options& options);

    std::unique_ptr<QTemporaryDir> Folder;
    std::unique_ptr<SystemdManagerStandIn> StandIn;
    std::unique_ptr<RecordingJournal> Journal;
    QString ProgramPath;
};

void CServiceDlgTest::init()
{
    Folder = std::make_unique<QTemporaryDir>();
    QVERIFY(Folder->isValid());
    // The folder has to exist before a unit is written to it. The row for a unit that cannot be
    // written points the manager at a folder never made.
    QVERIFY(QDir().mkpath(UnitFolder()));
    Journal = std::make_unique<RecordingJournal>();
    // No program is put there: the tests only need the path, which goes into the unit text.
    ProgramPath = Folder->filePath(u"opt/tarnwell"_s);
}

void CServiceDlgTest::cleanup()
{
    StandIn.reset();
    Folder.reset();
}

bool CServiceDlgTest::StartStandIn(SystemdManagerStandIn::Options options)
{
    options.UnitFolder = UnitFolder();
    StandIn = std::make_unique<SystemdManagerStandIn>();
    if (StandIn->Start(options))
        return true;
    qWarning() << StandIn->ErrorText();
    return false;
}

SystemdServiceManager::Options CServiceDlgTest::ManagerOptions() const
{
    SystemdServiceManager::Options options;
    options.BusAddress = StandIn->BusAddress();
    options.UnitFolder = UnitFolder();
    options.ProgramPath = ProgramPath;
    options.StopPollMilliseconds = 10;
    options.Journal = Journal.get();
    // No consent is asked for by default; the failure rows turn it on where the answer matters.
    options.AskConsent = false;
    return options;
}

bool CServiceDlgTest::Installed() const
{
    SystemdServiceManager manager(ManagerOptions());
    return manager.IsInstalled();
}

std::unique_ptr<CServiceDlg> CServiceDlgTest::OpenDialog(const SystemdServiceManager::Options& options)
{
    auto dialog = std::make_unique<CServiceDlg>(options, u"https://help.example/tarnwell"_s);
    dialog->show();
    if (!QTest::qWaitForWindowExposed(dialog.get()))
        return nullptr;
    // A new dialog is busy until the manager has said whether the service is installed. Its
    // buttons mean nothing before that, and null after 30 seconds makes the caller's QVERIFY fail.
    if (!QTest::qWaitFor([&] { return !dialog->Busy(); }, 30000))
        return nullptr;
    return dialog;
}

void CServiceDlgTest::dialogShowsItsTextsAndNamesEveryControl()
{
    QVERIFY(StartStandIn({}));
    // Made directly, since OpenDialog would wait until the dialog is no longer busy, and that
    // first state is what the end of this test looks at.
    CServiceDlg dialog(ManagerOptions(), {});
    QCOMPARE(dialog.windowTitle(), u"系统服务方式运行设定"_s);
    QVERIFY(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    const QList<QLabel*> labels = dialog.findChildren<QLabel*>();
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels[0]->text(),
        u"注册为WIndow系统服务可以:\n1,  随操作系统启动自动而加载。\n2, 并能提高软件系统的可用性。"_s);
    QStringList buttons;
    for (const QPushButton* button : dialog.findChildren<QPushButton*>())
        buttons.append(button->text());
    QCOMPARE(buttons, (QStringList{u"安装服务"_s, u"移除服务"_s}));
    for (const QWidget* control : dialog.findChildren<QWidget*>()) {
        if (qobject_cast<const QLabel*>(control) || qobject_cast<const QPushButton*>(control))
            QVERIFY2(!control->accessibleName().isEmpty(), qPrintable(control->objectName()));
    }
    // Until the manager has answered, neither change can be asked for.
    QVERIFY(dialog.Busy());
    QVERIFY(!Button(dialog, u"安装服务"_s)->isEnabled());
    QVERIFY(!Button(dialog, u"移除服务"_s)->isEnabled());
    QTRY_VERIFY(!dialog.Busy());
}

void CServiceDlgTest::onlyTheButtonThatAppliesIsEnabled_data()
{
    QTest::addColumn<bool>("unitFile");
    QTest::addColumn<QStringList>("enabled");
    QTest::addColumn<QStringList>("denied");
    QTest::addColumn<bool>("noManager");
    QTest::addColumn<bool>("installed");

    // Installed takes all three: a unit file, the unit enabled and a manager that answers. The
    // other rows each lack something, and whatever cannot be found out counts as not installed.
    QTest::newRow("not installed") << false << QStringList{} << QStringList{} << false << false;
    QTest::newRow("installed") << true << QStringList{Unit} << QStringList{} << false << true;
    QTest::newRow("unit there, not enabled") << true << QStringList{} << QStringList{} << false << false;
    QTest::newRow("state refused") << true << QStringList{Unit} << QStringList{u"GetUnitFileState"_s} << false << false;
    QTest::newRow("no manager") << true << QStringList{Unit} << QStringList{} << true << false;
}

void CServiceDlgTest::onlyTheButtonThatAppliesIsEnabled()
{
    QFETCH(bool, unitFile);
    QFETCH(QStringList, enabled);
    QFETCH(QStringList, denied);
    QFETCH(bool, noManager);
    QFETCH(bool, installed);
    if (unitFile)
        QVERIFY(WriteUnit());
    SystemdManagerStandIn::Options standIn;
    standIn.Enabled = enabled;
    standIn.Denied = denied;
    standIn.NoManager = noManager;
    QVERIFY(StartStandIn(standIn));

    const std::unique_ptr<CServiceDlg> dialog = OpenDialog(ManagerOptions());
    QVERIFY(dialog);
    // One button is always the opposite of the other, so a service whose state is unknown can
    // still be installed but not removed.
    QCOMPARE(Button(*dialog, u"安装服务"_s)->isEnabled(), !installed);
    QCOMPARE(Button(*dialog, u"移除服务"_s)->isEnabled(), installed);
}

void CServiceDlgTest::installRunsOffTheWindowsThreadAndThenOffersRemoval()
{
    QVERIFY(StartStandIn({}));
    ModalAnswerer answerer;
    const std::unique_ptr<CServiceDlg> dialog = OpenDialog(ManagerOptions());
    QVERIFY(dialog);
    Button(*dialog, u"安装服务"_s)->click();
    // The click came back before the manager answered: the window kept its events going.
    QVERIFY(dialog->Busy());
    QVERIFY(!Button(*dialog, u"安装服务"_s)->isEnabled());
    QVERIFY(!Button(*dialog, u"移除服务"_s)->isEnabled());
    // A dialog at work ignores being closed; it must stay until the manager has answered.
    dialog->reject();
    QVERIFY(dialog->isVisible());

    QTRY_COMPARE(answerer.Texts(), QStringList{u"服务安装成功"_s});
    const ModalAnswerer::Box box = answerer.Boxes().value(0);
    QCOMPARE(box.Title, ProgramTitle());
    QVERIFY(box.Owned);
    // After the message is answered the dialog closes by itself. Its result is Rejected even on
    // success, so the result cannot tell whether the installation worked; only the message does.
    QTRY_VERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
    QVERIFY(Installed());
    QCOMPARE(TestFiles::Read(UnitPath()), ServiceUnit::Text(ProgramPath).toUtf8());
    // Installing enables the service but does not start it.
    QVERIFY(!StandIn->CalledMethods().contains(u"StartUnit"_s));

    // A dialog opened afresh has to find the service by asking the manager, which shows that the
    // change went beyond the first dialog's own state.
    const std::unique_ptr<CServiceDlg> again = OpenDialog(ManagerOptions());
    QVERIFY(again);
    QVERIFY(!Button(*again, u"安装服务"_s)->isEnabled());
    QVERIFY(Button(*again, u"移除服务"_s)->isEnabled());
}

void CServiceDlgTest::removeStopsAndDeletesTheService()
{
    QVERIFY(WriteUnit());
    SystemdManagerStandIn::Options standIn;
    // The service is enabled and running, so the removal has to stop it before the unit can go;
    // the StopUnit call is checked at the end.
    standIn.Enabled = {Unit};
    standIn.Running = {Unit};
    standIn.StopPending = 3;
    QVERIFY(StartStandIn(standIn));
    ModalAnswerer answerer;
    const std::unique_ptr<CServiceDlg> dialog = OpenDialog(ManagerOptions());
    QVERIFY(dialog);
    Button(*dialog, u"移除服务"_s)->click();
    QVERIFY(dialog->Busy());

    QTRY_COMPARE(answerer.Texts(), QStringList{u"服务卸载成功"_s});
    QTRY_VERIFY(!dialog->isVisible());
    QVERIFY(!QFile::exists(UnitPath()));
    QVERIFY(!Installed());
    QVERIFY(StandIn->CalledMethods().contains(u"StopUnit"_s));
    // A removal that works writes nothing to the journal.
    QVERIFY(Journal->Entries().isEmpty());
}

void CServiceDlgTest::windowKeepsAnsweringWhileTheManagerWorks()
{
    QVERIFY(WriteUnit());
    SystemdManagerStandIn::Options standIn;
    standIn.Enabled = {Unit};
    standIn.Running = {Unit};
    standIn.NeverStops = true;
    QVERIFY(StartStandIn(standIn));
    SystemdServiceManager::Options options = ManagerOptions();
    // Half a minute of waiting for the stop, far longer than this test takes; the
    // polls are far enough apart for the stand-in's log to be read between them.
    options.StopPollMilliseconds = 200;
    // 150 polls of 200 ms make the 30 seconds.
    options.StopPollLimit = 150;
    ModalAnswerer answerer;
    const std::unique_ptr<CServiceDlg> dialog = OpenDialog(options);
    QVERIFY(dialog);
    Button(*dialog, u"移除服务"_s)->click();

    // This thread watches the stop being polled: the click did not wait for the removal.
    QTRY_VERIFY(StandIn->CalledMethods().count(u"Get"_s) >= 3);
    QVERIFY(dialog->Busy());
    QVERIFY(answerer.Texts().isEmpty());
    // The manager goes away in the middle; the removal must not be reported as done.
    StandIn.reset();
    QTRY_COMPARE(answerer.Texts(), QStringList{u"打开服务管理器失败"_s});
    QVERIFY(QFile::exists(UnitPath()));
    QCOMPARE(Journal->Texts(), QStringList{QString::fromUtf8(StopFailedText)});
}

void CServiceDlgTest::failedChangesSayWhyAndChangeNothing_data()
{
    QTest::addColumn<bool>("installedBefore");
    QTest::addColumn<SystemdManagerStandIn::Options>("standIn");
    QTest::addColumn<QString>("programPath");
    QTest::addColumn<bool>("unitFolderMissing");
    QTest::addColumn<bool>("busGone"); // before the click
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("journal");

    SystemdManagerStandIn::Options fresh;
    SystemdManagerStandIn::Options enablingDenied;
    enablingDenied.Denied = {u"EnableUnitFiles"_s};
    SystemdManagerStandIn::Options running;
    running.Enabled = {Unit};
    running.Running = {Unit};
    // Copied from running once that is filled in, so each removal row starts from an installed,
    // running service and changes a single thing.
    SystemdManagerStandIn::Options stopRefused = running;
    stopRefused.RefuseStop = true;
    SystemdManagerStandIn::Options stopDenied = running;
    stopDenied.Denied = {u"StopUnit"_s};

    QTest::newRow("install: authorisation refused") << false << enablingDenied << QString() << false << false
                                                    << u"打开服务管理器失败"_s << QStringList{};
    QTest::newRow("install: unit cannot be written") << false << fresh << QString() << true << false
                                                     << u"服务安装失败"_s << QStringList{};
    // Shared by the rows for a relative path and for a path with a quote: both are turned down
    // with this one message.
    const QString pathRefused = u"程序所在路径含有引号、反斜杠或控制字符，系统服务管理器无法运行该路径下的程序，服务未安装。请将程序移到不含这些字符的路径后再安装。"_s;
    QTest::newRow("install: program path relative") << false << fresh << u"relative/tarnwell"_s << false << false
                                                    << pathRefused << QStringList{};
    QTest::newRow("install: program path with a quote") << false << fresh << u"/opt/it's/tarnwell"_s << false << false
                                                        << pathRefused << QStringList{};
    SystemdManagerStandIn::Options consentRefused;
    consentRefused.Consent = u"refuse"_s;
    SystemdManagerStandIn::Options consentNotGiven;
    consentNotGiven.Consent = u"never"_s;
    QTest::newRow("install: consent refused") << false << consentRefused << QString() << false << false
                                              << u"未获得管理员授权，服务未安装。"_s << QStringList{};
    QTest::newRow("install: consent not given in time") << false << consentNotGiven << QString() << false << false
                                                        << u"等待管理员授权超时，服务未安装。"_s << QStringList{};
    SystemdManagerStandIn::Options removalRefused = running;
    removalRefused.Consent = u"refuse"_s;
    SystemdManagerStandIn::Options removalNotGiven = running;
    removalNotGiven.Consent = u"never"_s;
    QTest::newRow("remove: consent refused") << true << removalRefused << QString() << false << false
                                             << u"未获得管理员授权，服务未移除。"_s << QStringList{};
    QTest::newRow("remove: consent not given in time") << true << removalNotGiven << QString() << false << false
                                                       << u"等待管理员授权超时，服务未移除。"_s << QStringList{};
    QTest::newRow("install: bus gone") << false << fresh << QString() << false << true
                                       << u"打开服务管理器失败"_s << QStringList{};
    // Only here is a journal entry expected: the manager refuses the stop itself. In the row after
    // it the call is not authorised, which gives another message and leaves the journal empty.
    QTest::newRow("remove: stop refused") << true << stopRefused << QString() << false << false
                                          << u"在试图停止服务时发生错误"_s << QStringList{QString::fromUtf8(StopFailedText)};
    QTest::newRow("remove: authorisation refused") << true << stopDenied << QString() << false << false
                                                   << u"打开服务管理器失败"_s << QStringList{};
    QTest::newRow("remove: bus gone") << true << running << QString() << false << true
                                      << u"打开服务管理器失败"_s << QStringList{};
}

void CServiceDlgTest::failedChangesSayWhyAndChangeNothing()
{
    QFETCH(bool, installedBefore);
    QFETCH(SystemdManagerStandIn::Options, standIn);
    QFETCH(QString, programPath);
    QFETCH(bool, unitFolderMissing);
    QFETCH(bool, busGone);
    QFETCH(QString, message);
    QFETCH(QStringList, journal);
    if (installedBefore)
        QVERIFY(WriteUnit());
    QVERIFY(StartStandIn(standIn));
    SystemdServiceManager::Options options = ManagerOptions();
    // Rows that name no program path keep the one from init.
    if (!programPath.isEmpty())
        options.ProgramPath = programPath;
    if (unitFolderMissing)
        options.UnitFolder = Folder->filePath(u"missing"_s);
    // Rows where polkit does not say yes ask it, as a user who is not root would.
    options.AskConsent = standIn.Consent != QLatin1String("grant");
    // Half a second is how long the rows with consent never given have to wait for their timeout
    // message.
    options.ConsentTimeoutMilliseconds = 500;
    ModalAnswerer answerer;
    // Opened while the bus is still there, even in the rows where it goes away: the dialog has to
    // know the state first, or the button to click would not be enabled.
    const std::unique_ptr<CServiceDlg> dialog = OpenDialog(options);
    QVERIFY(dialog);
    QPushButton* button = Button(*dialog, installedBefore ? u"移除服务"_s : u"安装服务"_s);
    QVERIFY(button->isEnabled());
    if (busGone) {
        StandIn.reset();
        // Only to look at afterwards: the dialog does not know this bus.
        QVERIFY(StartStandIn(standIn));
    }

    button->click();
    QTRY_COMPARE(answerer.Texts(), QStringList{message});
    QCOMPARE(answerer.Boxes().value(0).Icon, QMessageBox::Warning);
    QTRY_VERIFY(!dialog->isVisible());
    // File and enabled state are both compared with the start, so a change made halfway and not
    // taken back would be caught in either direction.
    QCOMPARE(QFile::exists(UnitPath()), installedBefore);
    QCOMPARE(Installed(), installedBefore);
    QCOMPARE(Journal->Texts(), journal);
}

void CServiceDlgTest::removeOfAServiceGoneMeanwhileSaysItIsNotInstalled()
{
    QVERIFY(WriteUnit());
    SystemdManagerStandIn::Options standIn;
    standIn.Enabled = {Unit};
    QVERIFY(StartStandIn(standIn));
    ModalAnswerer answerer;
    const std::unique_ptr<CServiceDlg> dialog = OpenDialog(ManagerOptions());
    QVERIFY(dialog);
    // Removed after the dialog has read the state, so the remove button is still enabled although
    // there is no longer a service to remove.
    QVERIFY(QFile::remove(UnitPath()));
    Button(*dialog, u"移除服务"_s)->click();

    QTRY_COMPARE(answerer.Texts(), QStringList{u"没有安装该项服务"_s});
    const ModalAnswerer::Box box = answerer.Boxes().value(0);
    QCOMPARE(box.Title, u"提示"_s);
    QCOMPARE(box.Icon, QMessageBox::Warning);
    // Unlike the message after an installation, this one is not shown over a window of the
    // program.
    QVERIFY(!box.Owned);
    QTRY_VERIFY(!dialog->isVisible());
    // One question on opening and one on the click. With the unit gone the removal ends there,
    // without trying to stop or disable anything.
    QCOMPARE(StandIn->CalledMethods(), (QStringList{u"GetUnitFileState"_s, u"GetUnitFileState"_s}));
}

void CServiceDlgTest::helpButtonOpensTheHelpPage()
{
    QVERIFY(StartStandIn({}));
    OpenedUrls urls;
    // Takes over https addresses so that no browser opens. The handler is removed again below,
    // because urls lives only as long as this test.
    QDesktopServices::setUrlHandler(u"https"_s, &urls, "Open");
    const std::unique_ptr<CServiceDlg> dialog = OpenDialog(ManagerOptions());
    QVERIFY(dialog);
    // This is the mode the title bar's help button switches on. The dialog answers it by opening
    // the page and leaves the mode at once, so the next click works as usual.
    QWhatsThis::enterWhatsThisMode();
    QDesktopServices::unsetUrlHandler(u"https"_s);
    QCOMPARE(urls.Opened, QList<QUrl>{QUrl(u"https://help.example/tarnwell"_s)});
    QVERIFY(!QWhatsThis::inWhatsThisMode());
    QVERIFY(dialog->isVisible());
}

void CServiceDlgTest::windowMarksTheInstalledServiceAndOpensTheDialog()
{
    QVERIFY(WriteUnit());
    SystemdManagerStandIn::Options standIn;
    standIn.Enabled = {Unit};
    QVERIFY(StartStandIn(standIn));
    // The window asks the system bus; nothing else in this test does.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", StandIn->BusAddress().toUtf8());
    const QString jobFile = Folder->filePath(u"tarnwell.INI"_s);
    {
        SyncCore setup(nullptr, jobFile);
        QVERIFY(setup.Load());
    }
    CMainDlg window(jobFile);
    QVERIFY(window.OpenWindow());
    QAction* item = window.MenuAction(CommandId::ServiceSetup);
    QVERIFY(item);
    QVERIFY(item->isEnabled());
    // The mark is not set when the window opens. Opening the settings menu makes it ask for the
    // state, and the answer comes a little later, hence the retried check below.
    QVERIFY(!item->isChecked());
    QMenu* settings = nullptr;
    for (QMenu* menu : window.findChildren<QMenu*>()) {
        if (menu->title() == u"设置(&S)"_s)
            settings = menu;
    }
    QVERIFY(settings);
    emit settings->aboutToShow();
    QTRY_VERIFY(item->isChecked());

    // The two button values start as the opposite of what is expected, so a dialog that was never
    // examined cannot pass the checks.
    struct Seen {
        bool Opened = false;
        bool InstallEnabled = true;
        bool RemoveEnabled = false;
    } seen;
    QTimer poll;
    poll.setInterval(20);
    // The command runs the dialog modally and returns only when it is closed, so the dialog is
    // examined from a timer. Busy dialogs are left for the next tick; once it is ready, the
    // buttons are read before reject ends it.
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* dialog = qobject_cast<CServiceDlg*>(QApplication::activeModalWidget());
        if (!dialog || dialog->Busy())
            return;
        seen = {true, Button(*dialog, u"安装服务"_s)->isEnabled(), Button(*dialog, u"移除服务"_s)->isEnabled()};
        dialog->reject();
    });
    poll.start();
    window.OnCommand(CommandId::ServiceSetup);
    poll.stop();
    QVERIFY(seen.Opened);
    QVERIFY(!seen.InstallEnabled);
    QVERIFY(seen.RemoveEnabled);
}

QTEST_MAIN(CServiceDlgTest)
#include "tst_CServiceDlg.moc"
