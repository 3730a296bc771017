/*
 * Drives the main window's remote browser with clicks and key presses against a test FTP server,
 * then checks what the user sees, what the server was asked and which jobs come of it. A typical
 * test starts the server, opens the window on a fresh job file, types the server into the connect
 * bar and presses connect. The answer comes in through the event loop, so tests poll for rows
 * before they read them. The server's command log shows whether a listing, a login or a password
 * was sent. Window, server and folders are fixture state, renewed around a test.
 */
#include "ModalAnswerer.h"
#include "PopupDriver.h"

#include "core/SyncCore.h"
#include "ftp/FtpError.h"
#include "support/FtpTestServer.h"
#include "support/TestCertificates.h"
#include "support/TestFiles.h"
#include "ui/CMainDlg.h"
#include "ui/CTaskDlg.h"
#include "ui/CommandIds.h"
#include "ui/ConnectBar.h"
#include "ui/JobListModel.h"
#include "ui/RemoteBrowser.h"
#include "ui/ReportList.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

using namespace Qt::StringLiterals;
using PopupDriver::DoubleClick;
using PopupDriver::MenuItem;
using PopupDriver::RightClick;
using PopupDriver::WhenShown;

namespace {

// Long enough that only a cancel ends a wait on a silent server within a test.
constexpr int ReplyTimeoutSeconds = 3600;
// Upper bound of a poll, not a fixed wait: the QTRY macros go on as soon as their condition holds,
// so the 15 seconds are spent only when a test fails.
constexpr int AnswerMilliseconds = 15'000;

// Finds a field by its accessible name, which has to match exactly. Callers use the pointer at
// once, so the name they pass has to exist in the parent.
QLineEdit* Edit(QWidget& parent, const QString& name)
{
    for (QLineEdit* edit : parent.findChildren<QLineEdit*>()) {
        if (edit->accessibleName() == name)
            return edit;
    }
    return nullptr;
}

// Counts how often the server got a command, whatever its arguments. Tests compare counts before
// and after an action to prove that something was not sent again.
int CountCommands(const FtpTestServer& server, const QString& command)
{
    int count = 0;
    for (const QString& line : server.ReceivedCommands()) {
        // Sections count from 0, so this takes the second word of a log line: "x PASS secret"
        // gives "PASS". The first word is not part of the command.
        if (line.section(u' ', 1, 1).compare(command, Qt::CaseInsensitive) == 0)
            ++count;
    }
    return count;
}

// Works from any cell of the row. An invalid index gives an empty string, so an expected empty
// text alone does not prove that the row exists.
QString Cell(const QModelIndex& row, int column)
{
    return row.siblingAtColumn(column).data().toString();
}

// Texts of the direct children in model order, unsorted, so a caller can check the order too. The
// row must be valid, because its model is asked for the count.
QStringList ChildTexts(const QModelIndex& row, int column)
{
    QStringList texts;
    for (int child = 0; child < row.model()->rowCount(row); ++child)
        texts.append(row.model()->index(child, column, row).data().toString());
    return texts;
}

QModelIndex Child(const QModelIndex& row, int position)
{
    return row.model()->index(position, 0, row);
}

// Looks at direct children only and gives an invalid index when no name matches, so callers check
// isValid() where absence should fail the test.
QModelIndex ChildNamed(const QModelIndex& row, const QString& name)
{
    for (int child = 0; child < row.model()->rowCount(row); ++child) {
        if (Cell(Child(row, child), RemoteBrowser::NameColumn) == name)
            return Child(row, child);
    }
    return {};
}

// Validity comes first: an invalid index has no model to ask. Polls call this before the top row
// exists and must get false then.
bool HasChildRows(const QModelIndex& row)
{
    return row.isValid() && row.model()->rowCount(row) > 0;
}

// Every row of the tree, the child rows too.
int AllRows(const QAbstractItemModel& model, const QModelIndex& parent = {})
{
    // The default parent is the invisible root. A top row with three unopened children gives 1 + 3
    // = 4, a top row that has no listing yet gives 1, and an empty browser 0.
    int count = 0;
    for (int row = 0; row < model.rowCount(parent); ++row)
        count += 1 + AllRows(model, model.index(row, 0, parent));
    return count;
}

} // namespace

// Fixture whose private helpers carry out the steps a user would. Qt Test runs init() and
// cleanup() around a test function, and around each data row of one that has rows, so rows share
// neither window nor served files. The settings folder and the certificates last for the whole
// run.
class RemoteBrowserTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void connectsAndListsTheServer_data();
    void connectsAndListsTheServer();
    void rowsKeepTheServersOrderNamesAndTimes();
    void aFolderIsListedOnceAndFoldedWithoutAskingAgain_data();
    void aFolderIsListedOnceAndFoldedWithoutAskingAgain();
    void aStallingServerLeavesTheWindowAnsweringAndASecondConnectCancelsIt();
    void closingTheWindowAbortsAStalledListing();
    void aConnectUnderWaySaysSoAndIsCancelledAtOnce_data();
    void aConnectUnderWaySaysSoAndIsCancelledAtOnce();
    void aWrongPasswordLeavesTheBrowserEmptyAndSaysWhy();
    void aPortThatIsNoPortIsRefused();
    void newJobsFromRowsReachTheDialog();
    void aFolderTheCodePageCannotDecodeIsBrowsedMadeAJobAndRun();
    void browseThisSiteFillsTheBarAndConnects();
    void aTlsConnectToAPlainServerSendsNoPassword();
    void aTlsConnectListsTheServerAndItsJobsKeepTheMode_data();
    void aTlsConnectListsTheServerAndItsJobsKeepTheMode();

private:
    void StartServer(FtpTestServer& server, FtpTestServer::Options options);
    void OpenWindow(const QList<SyncJob>& jobs = {});
    void TypeServer(const FtpTestServer& server, bool passive, const QString& password = {});
    void Connect();
    void ChooseTls(const QString& text);
    ReportList& Rows() { return Window->BrowserControl(); }
    // Asked for anew on each call, since a new connect replaces the rows. Tests that keep a row
    // over later changes hold a QPersistentModelIndex instead.
    QModelIndex Top() { return Window->Browser().TopRow(); }
    // The leading :: is needed: inside the class the member's own name hides the free function.
    int AllRows() { return ::AllRows(Window->Browser().Model()); }

    QTemporaryDir Settings;
    TestCertificates Certificates;
    std::unique_ptr<QTemporaryDir> Folder;
    std::unique_ptr<QTemporaryDir> Served;
    FtpTestServer Server;
    // Declared last, so it is destroyed before the server and the folders it works with, even if
    // cleanup() did not get to it.
    std::unique_ptr<CMainDlg> Window;
};

void RemoteBrowserTest::initTestCase()
{
    // Sends user-scope INI settings to a temporary folder, so a run neither reads nor changes
    // those of the person running it. It has to come before the first QSettings object, because
    // setPath() does not affect existing ones.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Settings.path());
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, u"Bellwick Inc"_s, u"tarnwell"_s);
    settings.setValue(u"Settings/ReplyTimeout"_s, QString::number(ReplyTimeoutSeconds));
    // Made once for the run. The CA file must exist, and its path must be in the environment,
    // before the first TLS connect.
    QVERIFY2(Certificates.Make(), qPrintable(Certificates.ErrorText()));
    // The private CA joins the system's store the way OpenSSL lets any program's.
    qputenv("SSL_CERT_FILE", Certificates.CaFile().toLocal8Bit());
}

// Builds the served tree afresh: a small file, a folder with a large file, and a folder with a
// non-ASCII name that holds an empty one. Tests rely on these names and sizes, so a change here
// changes their expected cells.
void RemoteBrowserTest::init()
{
    Folder = std::make_unique<QTemporaryDir>();
    Served = std::make_unique<QTemporaryDir>();
    // 1024 bytes is the edge of the size format: the cell is expected to read 1024, while 1025
    // bytes in the canned listing reads 1K.
    QVERIFY(TestFiles::Write(Served->filePath(u"a.txt"_s), TestFiles::Pattern(1024)));
    // 5,000,000 / 1,048,576 is about 4.77, and the cell is expected to cut this to 4.70M, not to
    // round it.
    QVERIFY(TestFiles::Write(Served->filePath(u"docs/inner.txt"_s), TestFiles::Pattern(5'000'000)));
    QVERIFY(QDir(Served->path()).mkpath(u"中文目录/空"_s));
}

// Takes things down in order of use: the window talks to the server and has its job file in
// Folder, and the server reads from Served. Runs after a failed test as well.
void RemoteBrowserTest::cleanup()
{
    Window.reset();
    Server.Stop();
    Served.reset();
    Folder.reset();
}

void RemoteBrowserTest::StartServer(FtpTestServer& server, FtpTestServer::Options options)
{
    // Options without a root serve the tree from init(). They were taken by value, so the caller's
    // copy stays as it was.
    if (options.Root.isEmpty())
        options.Root = Served->path();
    QVERIFY2(server.Start(options), qPrintable(server.ErrorText()));
}

// Opens the window on a job file that already holds the given jobs. They are stored through
// SyncCore, so the file has the form the program itself writes.
void RemoteBrowserTest::OpenWindow(const QList<SyncJob>& jobs)
{
    const QString jobFile = Folder->filePath(u"tarnwell.INI"_s);
    {
        // Lives in a block of its own, so this SyncCore is gone before the window opens the same
        // file.
        SyncCore setup(nullptr, jobFile);
        QVERIFY(setup.Load());
        for (const SyncJob& job : jobs)
            QCOMPARE(setup.StoreJob(job), SyncCore::ChangeResult::Done);
    }
    Window = std::make_unique<CMainDlg>(jobFile);
    QVERIFY(Window->OpenWindow());
    Window->show();
    // Later steps send mouse and key events to widgets, so the window has to be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(Window.get()));
}

// Fills in the connect bar without connecting. An empty password stands for the server's own, so
// this helper cannot type an empty one.
void RemoteBrowserTest::TypeServer(const FtpTestServer& server, bool passive, const QString& password)
{
    ConnectBar& bar = Window->Bar();
    Edit(bar, u"HOST"_s)->setText(server.Host());
    Edit(bar, u"USER"_s)->setText(server.User());
    Edit(bar, u"PASS"_s)->setText(password.isEmpty() ? server.Password() : password);
    Edit(bar, u"PORT"_s)->setText(QString::number(server.Port()));
    // The check box is found by type, not by name, so this counts on the bar having just one.
    bar.findChild<QCheckBox*>()->setChecked(passive);
}

// Presses the button and returns without waiting for the server, so callers poll for the outcome.
// While a login is under way the same button reads 取消 and a press cancels.
void RemoteBrowserTest::Connect()
{
    QTest::mouseClick(Window->Bar().ConnectButton(), Qt::LeftButton);
}

// Picks the mode by its visible text. findText() gives -1 for an unknown text, which fails here
// with the text in the message.
void RemoteBrowserTest::ChooseTls(const QString& text)
{
    QComboBox* tls = nullptr;
    for (QComboBox* box : Window->Bar().findChildren<QComboBox*>()) {
        if (box->accessibleName() == u"TLS"_s)
            tls = box;
    }
    QVERIFY(tls);
    const int index = tls->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    tls->setCurrentIndex(index);
}

void RemoteBrowserTest::connectsAndListsTheServer_data()
{
    QTest::addColumn<bool>("passive");
    QTest::addColumn<QString>("dataCommand");
    // EPSV and EPRT are the extended passive and active commands. Their presence in the log proves
    // that the check box reached the transfer, not just the screen.
    QTest::newRow("passive") << true << u"EPSV"_s;
    QTest::newRow("active") << false << u"EPRT"_s;
}

void RemoteBrowserTest::connectsAndListsTheServer()
{
    QFETCH(bool, passive);
    QFETCH(QString, dataCommand);
    // A fixed time in the past, given to the served file so its cell can be foretold. The seconds
    // are not shown: 06:07:08 becomes 06:07.
    const QDateTime written(QDate(2023, 4, 5), QTime(6, 7, 8));
    QVERIFY(TestFiles::SetModified(Served->filePath(u"a.txt"_s), written));
    StartServer(Server, {});
    OpenWindow();
    QCOMPARE(Rows().HeaderText(RemoteBrowser::NameColumn), u"远程目录"_s);
    QCOMPARE(Rows().HeaderText(RemoteBrowser::SizeColumn), u"大小"_s);
    QCOMPARE(Rows().columnWidth(RemoteBrowser::NameColumn), 684);
    QCOMPARE(Rows().columnWidth(RemoteBrowser::SizeColumn), 60);
    QCOMPARE(Rows().ColumnAlignment(RemoteBrowser::SizeColumn), Qt::AlignRight);

    TypeServer(Server, passive);
    Connect();
    QTRY_VERIFY_WITH_TIMEOUT(HasChildRows(Top()), AnswerMilliseconds);
    QCOMPARE(Window->Browser().Model().rowCount(), 1);
    QCOMPARE(Cell(Top(), RemoteBrowser::NameColumn), u"/"_s);
    QCOMPARE(Cell(Top(), RemoteBrowser::SizeColumn), QString());
    QVERIFY(Rows().isExpanded(Top()));
    QVERIFY(!Window->Browser().IsBusy());
    QVERIFY(CountCommands(Server, dataCommand) > 0);

    // The served folder's own order is not fixed, so the names are sorted before comparing. The
    // test with the canned listing checks the order.
    QStringList names = ChildTexts(Top(), RemoteBrowser::NameColumn);
    names.sort();
    QCOMPARE(names, (QStringList {u"a.txt"_s, u"docs"_s, u"中文目录"_s}));
    // Persistent, because opening a folder further down adds rows to the model while these are
    // still in use.
    const QPersistentModelIndex file = ChildNamed(Top(), u"a.txt"_s);
    QCOMPARE(Cell(file, RemoteBrowser::SizeColumn), u"1024"_s);
    QCOMPARE(Cell(file, RemoteBrowser::ModifiedColumn), written.toString(u"yyyy-MM-dd HH:mm"_s));
    QVERIFY(Window->Browser().IsFileRow(file));
    const QPersistentModelIndex chinese = ChildNamed(Top(), u"中文目录"_s);
    QCOMPARE(Cell(chinese, RemoteBrowser::SizeColumn), QString());
    QVERIFY(!Window->Browser().IsFileRow(chinese));
    // The top row shows "/" but its path is empty. A child's path is its parent's plus "/" and the
    // name, so this gives /中文目录 and not //中文目录.
    QCOMPARE(Window->Browser().RowPath(Top()), QString());
    QCOMPARE(Window->Browser().RowPath(chinese), u"/中文目录"_s);

    DoubleClick(Rows(), chinese);
    QTRY_VERIFY_WITH_TIMEOUT(HasChildRows(chinese), AnswerMilliseconds);
    const QPersistentModelIndex empty = Child(chinese, 0);
    QCOMPARE(Cell(empty, RemoteBrowser::NameColumn), u"空"_s);
    QCOMPARE(Window->Browser().RowPath(empty), u"/中文目录/空"_s);
}

void RemoteBrowserTest::rowsKeepTheServersOrderNamesAndTimes()
{
    FtpTestServer::Options options;
    // Three Unix-style lines in an order that neither name, type, size nor date would give, so any
    // sorting would show. The second has a size of 4096, which must not appear, as it is a folder.
    options.CannedListings.insert(u"/"_s,
        "-rw-r--r--   1 user     users        1025 Mar 03 14:30 zeta.txt\r\n"
        "drwxr-xr-x   2 user     users        4096 Jan 05  2021 alpha\r\n"
        "-rw-r--r--   1 user     users     5000000 Jan 05  2021 Mid:part.bin\r\n");
    StartServer(Server, options);
    OpenWindow();
    TypeServer(Server, true);
    Connect();
    QTRY_VERIFY_WITH_TIMEOUT(HasChildRows(Top()), AnswerMilliseconds);
    QCOMPARE(ChildTexts(Top(), RemoteBrowser::NameColumn),
        (QStringList {u"zeta.txt"_s, u"alpha"_s, u"Mid:part.bin"_s}));
    QCOMPARE(ChildTexts(Top(), RemoteBrowser::SizeColumn), (QStringList {u"1K"_s, QString(), u"4.70M"_s}));
    const QStringList times = ChildTexts(Top(), RemoteBrowser::ModifiedColumn);
    // A line with a time of day names no year, so the year shown depends on the day of the run.
    // Only the fixed end of the text is compared.
    QVERIFY2(times.value(0).endsWith(u"-03-03 14:30"_s), qPrintable(times.value(0)));
    QCOMPARE(times.mid(1), (QStringList {u"2021-01-05"_s, u"2021-01-05"_s}));
    // Clicking a header does not sort the rows either.
    QTest::mouseClick(Rows().header()->viewport(), Qt::LeftButton, {},
        QPoint(Rows().header()->sectionViewportPosition(RemoteBrowser::NameColumn) + 10, 5));
    // An ascending sort by name would bring alpha or Mid:part.bin to the front.
    QCOMPARE(ChildTexts(Top(), RemoteBrowser::NameColumn).value(0), u"zeta.txt"_s);
}

void RemoteBrowserTest::aFolderIsListedOnceAndFoldedWithoutAskingAgain_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::newRow("double click") << false;
    QTest::newRow("Enter") << true;
}

// Opens a folder, folds it and opens a file, with the mouse or with Enter, and uses the command
// counts to show that only the first step asked the server.
void RemoteBrowserTest::aFolderIsListedOnceAndFoldedWithoutAskingAgain()
{
    QFETCH(bool, byKey);
    // Enter acts on the current row of the focused list, so the key needs both set first. The
    // mouse finds the row by itself.
    const auto open = [&](const QModelIndex& row) {
        if (!byKey) {
            DoubleClick(Rows(), row);
            return;
        }
        Rows().setFocus();
        Rows().setCurrentIndex(row);
        QTest::keyClick(&Rows(), Qt::Key_Return);
    };
    StartServer(Server, {});
    OpenWindow();
    TypeServer(Server, true);
    Connect();
    QTRY_VERIFY_WITH_TIMEOUT(HasChildRows(Top()), AnswerMilliseconds);
    const QPersistentModelIndex docs = ChildNamed(Top(), u"docs"_s);
    QVERIFY(docs.isValid());
    // Logins up to here. The same number at the end means that opening and folding did not connect
    // again.
    const int connects = CountCommands(Server, u"USER"_s);
    open(docs);
    QTRY_VERIFY_WITH_TIMEOUT(HasChildRows(docs), AnswerMilliseconds);
    QVERIFY(Rows().isExpanded(docs));
    const QPersistentModelIndex inner = Child(docs, 0);
    QCOMPARE(Cell(inner, RemoteBrowser::SizeColumn), u"4.70M"_s);
    QCOMPARE(Window->Browser().RowPath(inner), u"/docs/inner.txt"_s);
    // Taken after the folder's own listing has arrived, so any rise from here on is a repeated
    // request.
    const int listings = CountCommands(Server, u"MLSD"_s);

    open(docs);
    QTRY_VERIFY(!Rows().isExpanded(docs));
    open(inner);
    // There is no event to poll for when nothing should happen, so a wrong command gets 300 ms to
    // show up in the log.
    QTest::qWait(300);
    QCOMPARE(CountCommands(Server, u"MLSD"_s), listings);
    // Enter on a row is the row's, never 连接's.
    QCOMPARE(CountCommands(Server, u"USER"_s), connects);
    // Still the one file: rows added by a second listing would raise the count.
    QCOMPARE(Window->Browser().Model().rowCount(docs), 1);
    QVERIFY(!HasChildRows(inner));
    QVERIFY(!Window->Browser().IsBusy());
}

// Stalls the listing on one server, shows that the event loop keeps running, then connects to a
// second server and expects its rows alone.
void RemoteBrowserTest::aStallingServerLeavesTheWindowAnsweringAndASecondConnectCancelsIt()
{
    FtpTestServer::Options silent;
    // Both listing commands stay unanswered, so the browser cannot get its rows by falling back
    // from one to the other.
    silent.SilentCommands = QStringList {u"LIST"_s, u"MLSD"_s};
    StartServer(Server, silent);
    // Declared before the server that reads from it, so it is removed after that server is gone.
    QTemporaryDir otherServed;
    QVERIFY(TestFiles::Write(otherServed.filePath(u"other.txt"_s), "x"));
    FtpTestServer other;
    FtpTestServer::Options answering;
    answering.Root = otherServed.path();
    StartServer(other, answering);
    OpenWindow();

    TypeServer(Server, true);
    Connect();
    // Once the server has seen MLSD the login is over, so it is the listing that stalls from here.
    QTRY_VERIFY_WITH_TIMEOUT(CountCommands(Server, u"MLSD"_s) == 1, AnswerMilliseconds);
    // The window's own timers go on while the server says nothing.
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start(10);
    // Twenty ticks of 10 ms take at least 200 ms of a running event loop. A wait that blocked the
    // window's thread would leave the count at 0.
    QTRY_VERIFY(ticks >= 20);
    QVERIFY(Window->Browser().IsBusy());
    QCOMPARE(Rows().viewport()->cursor().shape(), Qt::BusyCursor);
    // Login done, listing outstanding: the top row is there without children.
    QCOMPARE(AllRows(), 1);

    TypeServer(other, true);
    Connect();
    QTRY_VERIFY_WITH_TIMEOUT(HasChildRows(Top()), AnswerMilliseconds);
    // A late or partial result of the cancelled listing would show up as a further name.
    QCOMPARE(ChildTexts(Top(), RemoteBrowser::NameColumn), QStringList {u"other.txt"_s});
    QCOMPARE(Window->Browser().Model().rowCount(), 1);
    QVERIFY(!Window->Browser().IsBusy());
    QCOMPARE(Rows().viewport()->cursor().shape(), Qt::ArrowCursor);
}

void RemoteBrowserTest::aConnectUnderWaySaysSoAndIsCancelledAtOnce_data()
{
    QTest::addColumn<bool>("byEscape");
    QTest::newRow("取消") << false;
    QTest::newRow("Escape") << true;
}

// Holds the login at PASS, so the connect itself is still open when the user cancels, by the
// button or by Escape in the list.
void RemoteBrowserTest::aConnectUnderWaySaysSoAndIsCancelledAtOnce()
{
    QFETCH(bool, byEscape);
    FtpTestServer::Options silent;
    silent.SilentCommands = QStringList {u"PASS"_s};
    StartServer(Server, silent);
    OpenWindow();
    TypeServer(Server, true);
    // Set up before the press, so that a message raised at any point of the connect is recorded.
    ModalAnswerer answerer;
    Connect();
    QTRY_VERIFY_WITH_TIMEOUT(CountCommands(Server, u"PASS"_s) == 1, AnswerMilliseconds);
    QPushButton* button = Window->Bar().ConnectButton();
    QCOMPARE(button->text(), u"取消"_s);
    QLabel* note = nullptr;
    // The viewport may hold hidden labels too, so the note is the one that can be seen.
    for (QLabel* label : Rows().viewport()->findChildren<QLabel*>()) {
        if (label->isVisible())
            note = label;
    }
    QVERIFY(note);
    QCOMPARE(note->text(), u"正在连接 %1 …"_s.arg(Server.Host()));
    // The checks that follow do not retry, so the cancel must be complete by the time the click or
    // key press returns.
    if (byEscape)
        QTest::keyClick(&Rows(), Qt::Key_Escape);
    else
        QTest::mouseClick(button, Qt::LeftButton);
    // At once, not when the server's wait runs out.
    QVERIFY(!Window->Browser().IsBusy());
    QCOMPARE(button->text(), u"连接"_s);
    QVERIFY(!note->isVisible());
    // Leaves time for a message that arrives late, after the cancelled connect has wound up.
    QTest::qWait(300);
    // A cancel the user asked for needs no message.
    QCOMPARE(answerer.Texts(), QStringList());
    // Not even the top row, which the stalled listing test does find once the login has passed.
    QCOMPARE(AllRows(), 0);
    QVERIFY(Window->isVisible());
}

void RemoteBrowserTest::closingTheWindowAbortsAStalledListing()
{
    FtpTestServer::Options silent;
    silent.SilentCommands = QStringList {u"LIST"_s, u"MLSD"_s};
    StartServer(Server, silent);
    OpenWindow();
    TypeServer(Server, true);
    Connect();
    QTRY_VERIFY_WITH_TIMEOUT(CountCommands(Server, u"MLSD"_s) == 1, AnswerMilliseconds);
    // Without the abort this would wait for the server's reply for an hour.
    Window->OnCommand(CommandId::Exit);
    // The real check: the destructor has to come back while the listing is still unanswered. The
    // test ends in time only if it does.
    Window.reset();
    QVERIFY(!Window);
}

void RemoteBrowserTest::aWrongPasswordLeavesTheBrowserEmptyAndSaysWhy()
{
    FtpTestServer::Options options;
    // The server echoes the password it refused: the message must not show it.
    options.PassReply = u"530 Login incorrect for {arg}."_s;
    StartServer(Server, options);
    OpenWindow();
    ModalAnswerer answerer;
    TypeServer(Server, true, u"wrong-Secret7"_s);
    Connect();
    QTRY_COMPARE_WITH_TIMEOUT(answerer.Texts().size(), 1, AnswerMilliseconds);
    const QString text = answerer.Texts().constFirst();
    // Built with an empty reason, the message gives just its fixed start, and the server's own
    // reply is looked for separately.
    QVERIFY2(text.startsWith(RemoteBrowser::ConnectFailedMessage(Server.Host(), {})), qPrintable(text));
    QVERIFY2(text.contains(u"530"_s) && text.contains(u"Login incorrect"_s), qPrintable(text));
    QVERIFY2(!text.contains(u"wrong-Secret7"_s), qPrintable(text));
    QCOMPARE(AllRows(), 0);
    QVERIFY(!Window->Browser().IsBusy());
}

// Bad ports are turned down before any connect, so no server is started here.
void RemoteBrowserTest::aPortThatIsNoPortIsRefused()
{
    OpenWindow();
    // Nothing typed, one below the lowest port 1, one above the highest 65535, and a number too
    // large for 32 bits.
    const QStringList ports {u""_s, u"0"_s, u"65536"_s, u"99999999999"_s};
    for (const QString& port : ports) {
        // A new one per port, so its texts hold this round's message alone.
        ModalAnswerer answerer;
        Edit(Window->Bar(), u"HOST"_s)->setText(u"127.0.0.1"_s);
        Edit(Window->Bar(), u"PORT"_s)->setText(port);
        Connect();
        QCOMPARE(answerer.Texts(), QStringList {ConnectBar::PortMessage()});
        QVERIFY(!Window->Browser().IsBusy());
        // The values in force stay empty: a refused port must not let the typed host through
        // either.
        QCOMPARE(Window->Bar().Values().Host, QString());
    }
}

// Makes three jobs from the browser's context menu and compares them with the server the browser
// is connected to. Active mode is used so that the jobs' PASV flag has something to carry over.
void RemoteBrowserTest::newJobsFromRowsReachTheDialog()
{
    StartServer(Server, {});
    OpenWindow();
    TypeServer(Server, false);
    Connect();
    QTRY_VERIFY_WITH_TIMEOUT(HasChildRows(Top()), AnswerMilliseconds);
    // Typed after the press: the job takes the server as it was read.
    Edit(Window->Bar(), u"HOST"_s)->setText(u"typed.example"_s);
    // A job that read the fields again would get typed.example and 2121, and the comparison with
    // the server's host and port below would fail.
    Edit(Window->Bar(), u"PORT"_s)->setText(u"2121"_s);

    // Shown is the remote place the dialog opens with, RemoteDir what the job stores. They differ
    // for the upload: the dialog shows /docs, and the local folder's name docs is added to give
    // /docs/docs. Name is for failure messages.
    struct Case {
        const char* Name;
        QString Row;
        QString Item;
        QString Local;
        QString Shown;
        QString RemoteDir;
        bool IsFile;
        bool Upload;
    };
    // A typed upload folder names the remote folder as the chooser would.
    const Case cases[] = {
        {"top row", u"/"_s, u"下载同步"_s, Folder->filePath(u"top"_s), QString(), QString(), false, false},
        {"folder", u"docs"_s, u"上传同步"_s, Folder->filePath(u"docs"_s), u"/docs"_s, u"/docs/docs"_s, false, true},
        {"file", u"a.txt"_s, u"下载同步"_s, Folder->filePath(u"a.txt"_s), u"/a.txt"_s, u"/a.txt"_s, true, false},
    };
    // The folder to upload from has to exist. The local places of the two downloads are not made
    // beforehand.
    QVERIFY(QDir().mkpath(Folder->filePath(u"docs"_s)));
    // item refers into the array, so &item - cases is its position: after the third case, at
    // position 2, three jobs are expected.
    for (const Case& item : cases) {
        const QPersistentModelIndex row = item.Row == u"/"_s ? Top() : ChildNamed(Top(), item.Row);
        QVERIFY2(row.isValid(), item.Name);
        QString shownRemote;
        // Registered before the menu is used, as the dialog opens later and is modal. Returning
        // false passes over windows that are not the task dialog. The lambda refers to locals of
        // this round, which is fine because the round waits for the job before it ends.
        WhenShown([&](QWidget* shown) {
            auto* dialog = qobject_cast<CTaskDlg*>(shown);
            if (!dialog)
                return false;
            shownRemote = Edit(*dialog, u"远端位置"_s)->text();
            Edit(*dialog, u"本地位置"_s)->setText(item.Local);
            dialog->accept();
            return true;
        });
        const QList<MenuItem> menu = RightClick(Rows(), row, item.Item);
        QCOMPARE(Window->CurrentRow(), row);
        QCOMPARE(menu.size(), 2);
        QCOMPARE(menu[0].Text, u"下载同步"_s);
        QCOMPARE(menu[0].Id, CommandId::NewDownloadJob);
        QVERIFY(menu[0].Enabled);
        QCOMPARE(menu[1].Text, u"上传同步"_s);
        QCOMPARE(menu[1].Id, CommandId::NewUploadJob);
        // A single file can be downloaded but not uploaded into, so only folder rows offer the
        // second item.
        QCOMPARE(menu[1].Enabled, !item.IsFile);
        // The dialog opens from the posted request, after the menu has closed.
        QTRY_COMPARE_WITH_TIMEOUT(Window->Core().Table().JobCount(), int(&item - cases) + 1, AnswerMilliseconds);
        // Read after the wait for the job: before the dialog has been shown this is still empty.
        QCOMPARE(shownRemote, item.Shown);
    }
    const JobTable& table = Window->Core().Table();
    QCOMPARE(table.JobCount(), 3);
    // Jobs take the slots in the order they were made, so slot n belongs to case n.
    for (int slot = 0; slot < 3; ++slot) {
        const SyncJob job = table.Slot(slot);
        const Case& item = cases[slot];
        QCOMPARE(job.RemoteDir, item.RemoteDir);
        QCOMPARE(job.IsFile, item.IsFile);
        QCOMPARE(bool(job.Action), item.Upload);
        QCOMPARE(job.Host, Server.Host());
        QCOMPARE(job.Port, Server.Port());
        QCOMPARE(job.User, Server.User());
        QCOMPARE(job.Pass, Server.Password());
        QVERIFY(!job.PASV);
    }
    QCOMPARE(Window->Jobs().rowCount(), 3);
}

// Follows a folder with undecodable name bytes all the way through: browsing, making a job,
// running it and finding the files on disk.
void RemoteBrowserTest::aFolderTheCodePageCannotDecodeIsBrowsedMadeAJobAndRun()
{
    // Bytes that are no UTF-8 (the code page of these tests), in a folder's name and a file's.
    const QByteArray folderName = "\xb1\xb8";
    // QTemporaryDir cannot remove names its code page does not decode.
    const auto clear = qScopeGuard([this] { TestFiles::ClearFolder(Served->path()); });
    QVERIFY(TestFiles::MakeFolderNamed(Served->path(), folderName));
    QVERIFY(TestFiles::WriteNamed(Served->path(), folderName + "/inside.txt", TestFiles::Pattern(2048)));
    QVERIFY(TestFiles::WriteNamed(Served->path(), folderName + "/\xb7\xdd.bin", TestFiles::Pattern(700)));
    FtpTestServer::Options options;
    options.ByteNames = true;
    StartServer(Server, options);
    OpenWindow();
    TypeServer(Server, true);
    Connect();
    QTRY_VERIFY_WITH_TIMEOUT(HasChildRows(Top()), AnswerMilliseconds);
    // An undecodable byte is shown as % and two hex digits, so the bytes B1 B8 become the six
    // characters %B1%B8.
    const QPersistentModelIndex folder = ChildNamed(Top(), u"%B1%B8"_s);
    QVERIFY2(folder.isValid(), qPrintable(ChildTexts(Top(), RemoteBrowser::NameColumn).join(u'|')));
    // The escaped text is for display and for the job. The path for the server keeps the original
    // two bytes after the slash.
    QCOMPARE(Window->Browser().RowServerPath(folder).Bytes, "/" + folderName);

    DoubleClick(Rows(), folder);
    QTRY_VERIFY_WITH_TIMEOUT(HasChildRows(folder), AnswerMilliseconds);
    QCOMPARE(ChildTexts(folder, RemoteBrowser::NameColumn), (QStringList {u"inside.txt"_s, u"%B7%DD.bin"_s}));
    QCOMPARE(ChildTexts(folder, RemoteBrowser::SizeColumn), (QStringList {u"2K"_s, u"700"_s}));

    // Ends in a slash, so the file names can be appended directly when the results are read.
    const QString local = Folder->filePath(u"fetched/"_s);
    WhenShown([&](QWidget* shown) {
        auto* dialog = qobject_cast<CTaskDlg*>(shown);
        if (!dialog)
            return false;
        Edit(*dialog, u"本地位置"_s)->setText(local);
        dialog->accept();
        return true;
    });
    RightClick(Rows(), folder, u"下载同步"_s);
    QTRY_COMPARE_WITH_TIMEOUT(Window->Core().Table().JobCount(), 1, AnswerMilliseconds);
    // The job keeps the name as the listing spells it, as its local files are spelt.
    QCOMPARE(Window->Core().Table().Slot(0).RemoteDir, u"/%B1%B8"_s);

    ReportList& jobs = Window->JobListControl();
    RightClick(jobs, Window->Jobs().RowOfSlot(0), u"启用任务"_s);
    // Waits for the enabled flag before 立即执行 is chosen, so the run finds the job enabled.
    QTRY_VERIFY(Window->Core().Table().Slot(0).Enabled);
    RightClick(jobs, Window->Jobs().RowOfSlot(0), u"立即执行"_s);
    // The row is looked up again on each try, and the text appears once both files are through.
    QTRY_COMPARE_WITH_TIMEOUT(Cell(Window->Jobs().RowOfSlot(0), JobListModel::StatusColumn), u"本次同步了(2)个文件"_s,
        AnswerMilliseconds);
    // The files lie directly in the chosen folder, without the remote folder's name in between,
    // and their names keep the escaped spelling.
    QCOMPARE(TestFiles::Read(local + u"inside.txt"_s), TestFiles::Pattern(2048));
    QCOMPARE(TestFiles::Read(local + u"%B7%DD.bin"_s), TestFiles::Pattern(700));
}

// Opens a stored job's site from the job list and expects the same state as after typing the
// server and pressing connect.
void RemoteBrowserTest::browseThisSiteFillsTheBarAndConnects()
{
    StartServer(Server, {});
    SyncJob job;
    job.Host = Server.Host();
    job.Port = Server.Port();
    job.User = Server.User();
    job.Pass = Server.Password();
    job.PASV = true;
    job.RemoteDir = u"/docs"_s;
    job.LocalDir = Folder->filePath(u"docs/"_s);
    job.TmInterVal = 3600;
    OpenWindow({job});
    const QPersistentModelIndex jobRow = Window->Jobs().RowOfSlot(0);
    const QList<MenuItem> menu = RightClick(Window->JobListControl(), jobRow, u"浏览该站"_s);
    QCOMPARE(menu.last().Id, CommandId::BrowseJobSite);
    // No press of the connect button here: the menu command has to fill the bar and connect by
    // itself.
    QTRY_VERIFY_WITH_TIMEOUT(HasChildRows(Top()), AnswerMilliseconds);
    ConnectBar& bar = Window->Bar();
    QCOMPARE(Edit(bar, u"HOST"_s)->text(), Server.Host());
    QCOMPARE(Edit(bar, u"USER"_s)->text(), Server.User());
    QCOMPARE(Edit(bar, u"PASS"_s)->text(), Server.Password());
    QCOMPARE(Edit(bar, u"PORT"_s)->text(), QString::number(Server.Port()));
    QVERIFY(bar.findChild<QCheckBox*>()->isChecked());
    // Values() is what the connect was made with. Together with the fields above this shows that
    // both agree.
    QCOMPARE(bar.Values().Host, Server.Host());
    QVERIFY(CountCommands(Server, u"EPSV"_s) > 0);
    // The browser starts at the root even though the job points to /docs, so docs is found as a
    // child of the top row.
    QVERIFY(ChildNamed(Top(), u"docs"_s).isValid());
}

// Asks for explicit TLS from a server started without it. The refusal must end the connect, not
// lead on to a plain login.
void RemoteBrowserTest::aTlsConnectToAPlainServerSendsNoPassword()
{
    StartServer(Server, {});
    OpenWindow();
    ModalAnswerer answerer;
    TypeServer(Server, true);
    ChooseTls(u"显式 TLS"_s);
    Connect();
    QTRY_COMPARE_WITH_TIMEOUT(answerer.Texts().size(), 1, AnswerMilliseconds);
    const QString text = answerer.Texts().constFirst();
    QVERIFY2(text.startsWith(RemoteBrowser::ConnectFailedMessage(Server.Host(), FtpErrorText(FtpError::TlsRefused, {}))),
        qPrintable(text));
    // The one AUTH shows that the server was reached and asked. The zero counts below show that
    // neither user name nor password followed.
    QCOMPARE(CountCommands(Server, u"AUTH"_s), 1);
    QCOMPARE(CountCommands(Server, u"USER"_s), 0);
    QCOMPARE(CountCommands(Server, u"PASS"_s), 0);
    QCOMPARE(AllRows(), 0);
    QVERIFY(!Window->Browser().IsBusy());
}

void RemoteBrowserTest::aTlsConnectListsTheServerAndItsJobsKeepTheMode_data()
{
    QTest::addColumn<bool>("implicit");
    QTest::addColumn<QString>("choice");
    QTest::newRow("explicit") << false << u"显式 TLS"_s;
    QTest::newRow("implicit") << true << u"隐式 TLS"_s;
}

void RemoteBrowserTest::aTlsConnectListsTheServerAndItsJobsKeepTheMode()
{
    QFETCH(bool, implicit);
    QFETCH(QString, choice);
    FtpTestServer::Options options;
    FtpTestServer::Tls tls;
    // This certificate has to verify against the CA named in initTestCase(), since the connect is
    // expected to succeed with no question to the user.
    tls.CertificateFile = Certificates.File(TestCertificates::Kind::Trusted);
    tls.Implicit = implicit;
    // Setting this makes the server speak TLS. The other tests leave it unset and get a plain
    // server.
    options.TlsSettings = tls;
    StartServer(Server, options);
    OpenWindow();
    TypeServer(Server, true);
    ChooseTls(choice);
    Connect();
    QTRY_VERIFY_WITH_TIMEOUT(HasChildRows(Top()), AnswerMilliseconds);
    QStringList names = ChildTexts(Top(), RemoteBrowser::NameColumn);
    names.sort();
    QCOMPARE(names, (QStringList {u"a.txt"_s, u"docs"_s, u"中文目录"_s}));

    // Chosen after the press: the job takes the mode the connect was made with.
    ChooseTls(u"不加密"_s);
    // Set up before the right click below, which leads to the dialog. The suggested remote folder
    // is left as it is.
    WhenShown([&](QWidget* shown) {
        auto* dialog = qobject_cast<CTaskDlg*>(shown);
        if (!dialog)
            return false;
        Edit(*dialog, u"本地位置"_s)->setText(Folder->filePath(u"docs"_s));
        dialog->accept();
        return true;
    });
    RightClick(Rows(), ChildNamed(Top(), u"docs"_s), u"下载同步"_s);
    QTRY_COMPARE_WITH_TIMEOUT(Window->Core().Table().JobCount(), 1, AnswerMilliseconds);
    const SyncJob job = Window->Core().Table().Slot(0);
    QCOMPARE(job.TLS, implicit ? TlsMode::Implicit : TlsMode::Explicit);
    // Empty because the certificate was accepted through its CA, so there is no single certificate
    // for the job to remember.
    QCOMPARE(job.TLSFingerprint, QString());
    QCOMPARE(job.RemoteDir, u"/docs"_s);
}

// The class with Q_OBJECT is declared in this source file, so the moc file has to be included
// after it or its meta-object would be missing at link time.
QTEST_MAIN(RemoteBrowserTest)
#include "tst_RemoteBrowser.moc"
