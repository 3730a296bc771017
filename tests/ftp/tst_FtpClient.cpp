/*
 * Drives one FtpClient at a time, and a few together, against a scripted server and checks both
 * ends of the talk: the FtpResult a call returns, and the command log the server kept. Before each
 * test function and each data row the fixture drops the last server and lays out a new temporary
 * folder. A typical test then fills in server options, starts the server on that folder, connects
 * and makes its calls. The server has to be running before the client connects, because host, port
 * and account are read from it. Log lines start with the number of the connection they came in on,
 * so "1 TYPE I" is a command of the first one.
 */
#include "ftp/FtpClient.h"
#include "support/FtpTestServer.h"
#include "support/ReadToEnd.h"
#include "support/ReceivedCommands.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

using namespace Qt::StringLiterals;

namespace {

// Limits low enough that a test running into one ends within seconds. The listing deadline is left
// at its default. A test that needs another limit takes this value, changes that one field and
// passes it to SetTimeouts() itself.
FtpClient::Timeouts ShortTimeouts()
{
    FtpClient::Timeouts timeouts;
    timeouts.ConnectMilliseconds = 3000;
    timeouts.ReplyMilliseconds = 3000;
    timeouts.TransferMilliseconds = 1000;
    return timeouts;
}

// Returns a pointer into the caller's list, or nullptr when no record has exactly this name. The
// pointer dies with the next change to the list, so it must not be used after another FindFiles()
// into the same list.
const FtpFindRecord* FindRecord(const QList<FtpFindRecord>& records, const QString& name)
{
    for (const FtpFindRecord& record : records) {
        if (record.Name == name)
            return &record;
    }
    return nullptr;
}

// Drops the "." and ".." entries, which a listing may or may not carry, so that one expected list
// fits each way of listing. The sort goes by character code, and expected lists have to be written
// in that order: "dir1" comes before "dir[1]" because '1' is 0x31 and '[' is 0x5B.
QStringList SortedNames(const QList<FtpFindRecord>& records)
{
    QStringList names;
    for (const FtpFindRecord& record : records) {
        if (record.Name != QLatin1String(".") && record.Name != QLatin1String(".."))
            names.append(record.Name);
    }
    names.sort();
    return names;
}

// How a test server lists: MLSD, CWD and "LIST -a", or a server that takes "-a" for a name.
enum class Listing { Mlsd, ListWithOption, ListWithoutOption };

// Gives a test one row for each way of listing. The enum travels as an int, so the test fetches a
// column named "listing" as int and hands it to ApplyListing(), which casts it back.
void AddListingRows()
{
    QTest::addColumn<int>("listing");
    QTest::newRow("MLSD") << int(Listing::Mlsd);
    QTest::newRow("CWD, LIST -a") << int(Listing::ListWithOption);
    QTest::newRow("CWD, LIST") << int(Listing::ListWithoutOption);
}

// Turns a row into the two server switches. Mlsd leaves both off, ListWithOption takes MLST away,
// and ListWithoutOption takes MLST away and also makes the server read "-a" as a name.
void ApplyListing(FtpTestServer::Options& options, int listing)
{
    options.WithoutMlst = Listing(listing) != Listing::Mlsd;
    options.ListOptionsAsNames = Listing(listing) == Listing::ListWithoutOption;
}

// Commands of the log without their connection number.
QStringList CommandLines(const QStringList& received)
{
    QStringList lines;
    // Section 1 runs from the first space to the end of the line, so further spaces stay: "1 RETR
    // /my folder" becomes "RETR /my folder".
    for (const QString& line : received)
        lines.append(line.section(u' ', 1));
    return lines;
}

// The odd 27 seconds matter: a time cut to the minute, as LIST gives it, would be 13:45:00 and
// compare unequal. It is kept in UTC, so a test has to convert it before comparing it with a local
// time.
const QDateTime FixedTime(QDate(2023, 6, 15), QTime(13, 45, 27), Qt::UTC);

} // namespace

// Qt Test runs each private slot as a test, except init() and the slots ending in "_data". A
// "_data" slot supplies the rows for the test of the same name, so the two names must be changed
// together.
class FtpClientTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void listsAndTransfersInEveryDataMode_data();
    void listsAndTransfersInEveryDataMode();
    void passiveReplyNamingAnotherHostStillReachesTheServer();
    void dataCommandGoesOutWhileThePassiveConnectIsUnderWay_data();
    void dataCommandGoesOutWhileThePassiveConnectIsUnderWay();
    void loginRefusalNamesTheServerLineButNeverThePassword();
    void loginRepliesAreTakenInTurn_data();
    void loginRepliesAreTakenInTurn();
    void connectFailuresSayWhy_data();
    void connectFailuresSayWhy();
    void silentServerTimesOut();
    void misbehavingServerEndsTheCallAndTheConnection_data();
    void misbehavingServerEndsTheCallAndTheConnection();
    void hostileServerCannotHoldACallPastItsDeadline_data();
    void hostileServerCannotHoldACallPastItsDeadline();
    void passwordNeverShowsInAnErrorText_data();
    void passwordNeverShowsInAnErrorText();
    void passwordEchoedAfterTheLoginNeverShows_data();
    void passwordEchoedAfterTheLoginNeverShows();
    void listingLineBeyondAnyEntryFailsTheListing();
    void tricklingListingEndsAtItsOwnDeadline();
    void brokenDownloadIsReportedAndTheConnectionStaysUsable();
    void stalledDownloadEndsAtTheTransferTimeout();
    void refusedUploadIsNotReportedAsStored();
    void closingAReadEarlyKeepsTheConnectionUsable();
    void restartOffsetResumesTheDownload();
    void lineBreaksInNamesAreNeverSent_data();
    void lineBreaksInNamesAreNeverSent();
    void abortEndsABlockedCallFromAnotherThread();
    void linksResolveToDirectoriesOrFiles_data();
    void linksResolveToDirectoriesOrFiles();
    void foldersListAlikeByEveryListingMethod_data();
    void foldersListAlikeByEveryListingMethod();
    void filePathGivesItsOneEntry_data();
    void filePathGivesItsOneEntry();
    void relativePathsMeanTheLoginFolderAfterAnotherWasEntered_data();
    void relativePathsMeanTheLoginFolderAfterAnotherWasEntered();
    void featuresAreReadOnConnect();
    void furtherLoginTakesTheFeaturesLearnt();
    void modificationTimesAreReadAndSetInUtc();
    void modificationTimeIsNotSetWhereMfmtIsNotOffered();
    void cannedListingsOfEachFormatParse_data();
    void cannedListingsOfEachFormatParse();
    void utf8NamesAreSwitchedOnAndRoundTrip();
    void listedBytesReachTheSameEntryAgain_data();
    void listedBytesReachTheSameEntryAgain();
    void gbkNamesDecodeWithTheGbkCodePage();
    void createDirectoryReportsTheServersAnswer();
    void refusedCallAnswersWithTheServersCodeAndLine_data();
    void refusedCallAnswersWithTheServersCodeAndLine();
    void reconnectForgetsWhatTheLastServerRefused_data();
    void reconnectForgetsWhatTheLastServerRefused();
    void reconnectLeavesNoFinishedTransferBehind();
    void closingWithNothingOpenTellsHowTheTransferEnded();

private:
    // These helpers return bool instead of using QVERIFY themselves: QVERIFY returns only from the
    // function it stands in, so a failure inside a helper would not stop the test. Callers wrap
    // them in QVERIFY.
    bool StartServer(const FtpTestServer::Options& options);
    bool ConnectClient(FtpClient& client, bool passive = true);
    FtpTestServer::Options Options() const;

    // Declared before Server on purpose of order: members are destroyed in reverse, so the server
    // goes before the folder it serves is deleted.
    std::unique_ptr<QTemporaryDir> Root;
    std::unique_ptr<FtpTestServer> Server;
};

// Qt Test calls this before each test function and again before each row, so no row sees files
// another one left. The server is dropped first because assigning Root deletes the previous
// folder, which that server was still serving.
void FtpClientTest::init()
{
    Server.reset();
    Root = std::make_unique<QTemporaryDir>();
    QVERIFY(Root->isValid());
    QVERIFY(QDir(Root->path()).mkpath(QStringLiteral("docs/inner")));
    QVERIFY(TestFiles::Write(Root->filePath(QStringLiteral("a.txt")), QByteArray(1024, 'a')));
    // 3 * 1024 * 1024 + 17 is 3145745 bytes. The odd 17 keep the size off any block boundary, so a
    // transfer has to handle a short last block, and the pattern shows bytes that are lost or out
    // of place.
    QVERIFY(TestFiles::Write(Root->filePath(QStringLiteral("big.bin")), TestFiles::Pattern(3 * 1024 * 1024 + 17)));
}

// The starting point for a test's server: just the folder is set. The caller gets its own copy to
// change before StartServer(). It needs init() to have run, since Root is null until then.
FtpTestServer::Options FtpClientTest::Options() const
{
    FtpTestServer::Options options;
    options.Root = Root->path();
    return options;
}

// Replaces the running server, if there is one, and its command log with it. A test that calls
// this twice therefore reads the log of the second server alone, and must look at the first log
// before the second call.
bool FtpClientTest::StartServer(const FtpTestServer::Options& options)
{
    Server = std::make_unique<FtpTestServer>();
    if (!Server->Start(options)) {
        qWarning("%s", qPrintable(Server->ErrorText()));
        return false;
    }
    return true;
}

// Connects with the server's own account, so it suits tests where the login is meant to work. It
// sets ShortTimeouts() each time and so undoes limits set earlier; tests with limits of their own
// call Connect() directly. The reason for a failure goes to the test output, as the caller sees
// just false.
bool FtpClientTest::ConnectClient(FtpClient& client, bool passive)
{
    client.SetTimeouts(ShortTimeouts());
    const FtpResult connected = client.Connect(Server->Host(), Server->Port(), Server->User(), Server->Password(), passive);
    if (!connected)
        qWarning("%s", qPrintable(connected.Text()));
    return bool(connected);
}

// The column dataCommand names the command that should end up opening the data connections. Where
// the preferred command is refused it is the fallback, so a row fails both when the fallback is
// missing and when the wrong command is used.
void FtpClientTest::listsAndTransfersInEveryDataMode_data()
{
    QTest::addColumn<bool>("passive");
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<QStringList>("refused");
    QTest::addColumn<QString>("dataCommand");
    QTest::addColumn<bool>("failingEprt");
    QTest::newRow("passive, EPSV") << true << false << QStringList() << "EPSV" << false;
    QTest::newRow("passive, EPSV refused") << true << false << QStringList {QStringLiteral("EPSV")} << "PASV" << false;
    // EPSV is tried first, so a server without PASV goes unnoticed.
    QTest::newRow("passive, PASV refused") << true << false << QStringList {QStringLiteral("PASV")} << "EPSV" << false;
    QTest::newRow("active, EPRT") << false << false << QStringList() << "EPRT" << false;
    QTest::newRow("active, EPRT refused") << false << false << QStringList {QStringLiteral("EPRT")} << "PORT" << false;
    // The connection the failed EPRT left behind must not be taken for PORT's.
    QTest::newRow("active, EPRT connects, then fails") << false << false << QStringList() << "PORT" << true;
    // There is no PASV or PORT row for IPv6: both carry an address of four numbers and cannot
    // express an IPv6 one.
    QTest::newRow("passive over IPv6") << true << true << QStringList() << "EPSV" << false;
    QTest::newRow("active over IPv6") << false << true << QStringList() << "EPRT" << false;
}

// One client does a listing, a download and an upload in turn. Each needs a data connection of its
// own, so the mode has to work repeatedly and not just once after the login.
void FtpClientTest::listsAndTransfersInEveryDataMode()
{
    QFETCH(bool, passive);
    QFETCH(bool, ipv6);
    QFETCH(QStringList, refused);
    QFETCH(QString, dataCommand);
    QFETCH(bool, failingEprt);
    FtpTestServer::Options options = Options();
    options.Ipv6 = ipv6;
    options.RefusedCommands = refused;
    options.FailingEprt = failingEprt;
    QVERIFY(StartServer(options));

    FtpClient client;
    QVERIFY(ConnectClient(client, passive));
    QList<FtpFindRecord> records;
    QVERIFY(client.FindFiles(QStringLiteral("/"), &records));
    const FtpFindRecord* file = FindRecord(records, QStringLiteral("a.txt"));
    const FtpFindRecord* directory = FindRecord(records, QStringLiteral("docs"));
    QVERIFY(file && directory);
    QVERIFY(!file->IsDirectory);
    QCOMPARE(file->Size, 1024);
    QVERIFY(directory->IsDirectory);

    // The file has to be read to its end before the next transfer is opened on the same control
    // connection. ReadToEnd() gives the result of the whole transfer, not just of its opening.
    QVERIFY(client.OpenFileForReading(QStringLiteral("/big.bin")));
    QByteArray data;
    QVERIFY(ReadToEnd(client, &data));
    QVERIFY(data == TestFiles::Pattern(3 * 1024 * 1024 + 17));

    const QByteArray upload = TestFiles::Pattern(200'000);
    QVERIFY(client.OpenFileForWriting(QStringLiteral("/docs/up.bin")));
    QVERIFY(client.WriteFile(upload.constData(), upload.size()));
    // The file on disk is compared only after CloseFile(). Until it has returned, the server may
    // still be taking in data, and an earlier read could see a shorter file.
    QVERIFY(client.CloseFile());
    QVERIFY(TestFiles::Read(Root->filePath(QStringLiteral("docs/up.bin"))) == upload);

    const QStringList commands = Server->ReceivedCommands();
    QVERIFY(commands.contains(QStringLiteral("1 TYPE I")));
    // Three is one each for the listing, the download and the upload. In the row where EPRT is
    // refused the log has "1 PORT" three times, whatever number of EPRT lines stand beside them.
    // The "^1 " ties the match to the first control connection and to the start of the line.
    QVERIFY2(commands.filter(QRegularExpression(QStringLiteral("^1 ") + dataCommand)).size() >= 3, qPrintable(commands.join(u'\n')));
}

void FtpClientTest::passiveReplyNamingAnotherHostStillReachesTheServer()
{
    FtpTestServer::Options options = Options();
    // EPSV answers with a port alone. Refusing it forces PASV, whose reply carries an address, and
    // PasvAddress makes that address differ from the host the client connected to. The listing
    // arrives only if the client does not depend on the address in the reply.
    options.RefusedCommands = {QStringLiteral("EPSV")};
    options.PasvAddress = QStringLiteral("127.0.0.2");
    QVERIFY(StartServer(options));
    FtpClient client;
    QVERIFY(ConnectClient(client));
    QList<FtpFindRecord> records;
    const FtpResult listed = client.FindFiles(QStringLiteral("/"), &records);
    QVERIFY2(listed, qPrintable(listed.Text()));
    QVERIFY(FindRecord(records, QStringLiteral("a.txt")));
}

// The column wire holds commands that must stand next to each other in the log, in this order. The
// error differs by row because the failure is reported differently after EPSV and after PASV.
void FtpClientTest::dataCommandGoesOutWhileThePassiveConnectIsUnderWay_data()
{
    QTest::addColumn<QStringList>("refused");
    QTest::addColumn<QString>("dataCommand");
    QTest::addColumn<QStringList>("wire");
    QTest::addColumn<FtpError>("error");
    QTest::newRow("RETR after EPSV") << QStringList() << "RETR" << QStringList {u"EPSV"_s, u"RETR /a.txt"_s}
                                     << FtpError::TimedOut;
    // After PASV the failure names the reply and its address.
    QTest::newRow("STOR after PASV") << QStringList {u"EPSV"_s} << "STOR" << QStringList {u"EPSV"_s, u"PASV"_s, u"STOR /up.bin"_s}
                                     << FtpError::NoPassiveConnection;
    QTest::newRow("MLSD after EPSV") << QStringList() << "MLSD" << QStringList {u"EPSV"_s, u"MLSD /docs"_s}
                                     << FtpError::TimedOut;
}

// The server's data port takes no connection: a client that waited for the
// connect before its command would never send the command at all.
void FtpClientTest::dataCommandGoesOutWhileThePassiveConnectIsUnderWay()
{
    QFETCH(QStringList, refused);
    QFETCH(QString, dataCommand);
    QFETCH(QStringList, wire);
    QFETCH(FtpError, error);
    FtpTestServer::Options options = Options();
    options.RefusedCommands = refused;
    // The client gets a proper passive reply and then a connect that does not complete. The
    // transfer command must be in the log all the same.
    options.StalledDataConnections = true;
    QVERIFY(StartServer(options));
    FtpClient client;
    QVERIFY(ConnectClient(client));
    QList<FtpFindRecord> records;
    FtpResult opened;
    if (dataCommand == u"RETR"_s)
        opened = client.OpenFileForReading(u"/a.txt"_s);
    else if (dataCommand == u"STOR"_s)
        opened = client.OpenFileForWriting(u"/up.bin"_s);
    else
        opened = client.FindFiles(u"/docs"_s, &records);
    // The client reports the failure as soon as the opening call, before a byte is read or
    // written. For MLSD the opening and the reading are one call, FindFiles().
    QVERIFY(!opened);
    QCOMPARE(opened.Error, error);
    // The server waits for a connection that will not come: the next call starts afresh.
    QVERIFY(!client.IsConnected());

    const QStringList sent = CommandLines(Server->ReceivedCommands());
    // Finds the first passive command and compares the slice from there. For STOR that is "EPSV",
    // "PASV", "STOR /up.bin", so another command slipped in between would fail the row as surely
    // as a missing one. The check for -1 comes first so that a missing command shows the whole
    // log.
    const qsizetype first = sent.indexOf(wire.first());
    QVERIFY2(first >= 0, qPrintable(sent.join(u'\n')));
    QCOMPARE(sent.mid(first, wire.size()), wire);
}

// Uses a wrong password against a server with the default account. The error has to carry the
// server's code and line for the user to act on, while the password that was sent stays out of it.
void FtpClientTest::loginRefusalNamesTheServerLineButNeverThePassword()
{
    QVERIFY(StartServer(Options()));
    FtpClient client;
    client.SetTimeouts(ShortTimeouts());
    const QString wrong = QStringLiteral("wrong-password-123");
    const FtpResult connected = client.Connect(Server->Host(), Server->Port(), Server->User(), wrong, true);
    QCOMPARE(connected.Error, FtpError::LoginRefused);
    QCOMPARE(connected.ReplyCode, 530);
    QVERIFY(!client.IsConnected());
    QVERIFY2(connected.Text().contains(QStringLiteral("530")), qPrintable(connected.Text()));
    QVERIFY(!connected.Text().contains(wrong));
    // Shows that the password really went out, so that the 530 is the answer to it. The server's
    // log masks the argument.
    QVERIFY(Server->ReceivedCommands().contains(QStringLiteral("1 PASS ****")));
}

// Both error columns are FtpError values as int. loginError is what Connect() should give,
// firstCommandError what the first call after a successful Connect() should give. A row whose
// login fails does not reach the second.
void FtpClientTest::loginRepliesAreTakenInTurn_data()
{
    QTest::addColumn<bool>("loginAtUser");
    QTest::addColumn<QStringList>("refused");
    QTest::addColumn<int>("loginError");
    QTest::addColumn<int>("firstCommandError");
    const int none = int(FtpError::None);
    QTest::newRow("password asked") << false << QStringList {} << none << none;
    QTest::newRow("logged in at USER") << true << QStringList {} << none << none;
    QTest::newRow("USER refused") << false << QStringList {u"USER"_s} << int(FtpError::LoginRefused) << none;
    // TYPE I goes out with the first command, which its refusal fails.
    QTest::newRow("TYPE refused") << false << QStringList {u"TYPE"_s} << none << int(FtpError::CommandRefused);
}

// USER and PASS, and the set-up after them, go out together; each reply
// still answers its own command, and the next command gets its own.
void FtpClientTest::loginRepliesAreTakenInTurn()
{
    QFETCH(bool, loginAtUser);
    QFETCH(QStringList, refused);
    QFETCH(int, loginError);
    QFETCH(int, firstCommandError);
    FtpTestServer::Options options = Options();
    // With LoginAtUser the server accepts the account at USER, although the client has already
    // sent PASS with it. The reply to that surplus PASS must still be taken off the stream, or
    // each later command would get the reply of the one before it.
    options.LoginAtUser = loginAtUser;
    options.RefusedCommands = refused;
    QVERIFY(StartServer(options));
    FtpClient client;
    client.SetTimeouts(ShortTimeouts());
    const FtpResult connected = client.Connect(Server->Host(), Server->Port(), Server->User(), Server->Password(), true);
    QCOMPARE(int(connected.Error), loginError);
    // Rows that expect a refused login end in this block, and the client must not count as
    // connected afterwards.
    if (!connected) {
        // The refusal of the command refused, not of one after it.
        QCOMPARE(connected.ReplyCode, 502);
        QVERIFY(!client.IsConnected());
        return;
    }
    QDateTime modified;
    // Asking for a time needs no data connection, so this is one plain command after the set-up.
    // In the "TYPE refused" row it fails with 502 although MDTM itself was not refused: the set-up
    // command sent along with it was.
    const FtpResult asked = client.ModificationTime(u"/a.txt"_s, &modified);
    QCOMPARE(int(asked.Error), firstCommandError);
    if (!asked) {
        QCOMPARE(asked.ReplyCode, 502);
        QVERIFY(!client.IsConnected());
        return;
    }
    // A correct feature list shows that the replies to the set-up commands were matched to the
    // right command, and the listing after it shows that the stream is still in step.
    QVERIFY(client.Features().Mlst);
    QList<FtpFindRecord> records;
    QVERIFY(client.FindFiles(u"/"_s, &records));
    QVERIFY(FindRecord(records, u"a.txt"_s));
}

void FtpClientTest::connectFailuresSayWhy_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("error");
    // The top-level name "invalid" is reserved and does not resolve, so the row does not depend on
    // which names exist.
    QTest::newRow("name not resolved") << "no-such-host.invalid" << int(FtpError::NameNotResolved);
    QTest::newRow("nothing listening") << "127.0.0.1" << int(FtpError::ConnectionRefused);
    // The host would carry a second line with a command in it. It has to be turned down as an
    // argument, not handed to the name lookup.
    QTest::newRow("line break in host") << "127.0.0.1\r\nUSER x" << int(FtpError::InvalidArgument);
}

void FtpClientTest::connectFailuresSayWhy()
{
    QFETCH(QString, host);
    QFETCH(int, error);
    // A port that was free a moment ago: nothing listens there.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    // The port must be read before close(), after which serverPort() gives 0. Letting the system
    // choose one avoids a fixed number that another program might be using.
    const quint16 port = probe.serverPort();
    probe.close();

    FtpClient client;
    client.SetTimeouts(ShortTimeouts());
    const FtpResult connected = client.Connect(host, port, QStringLiteral("u"), QStringLiteral("p"), true);
    QCOMPARE(int(connected.Error), error);
    QVERIFY(!connected.Text().isEmpty());
}

void FtpClientTest::silentServerTimesOut()
{
    // Accepted by the kernel, never greeted: the reply timeout must end the wait.
    QTcpServer silent;
    // No event loop has to run here: a listening socket's connections are completed by the system.
    // The client's connect therefore succeeds, and what it waits for is the greeting.
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    FtpClient client;
    FtpClient::Timeouts timeouts = ShortTimeouts();
    // Lower than the connect limit of 3000, and the limit under test. It also keeps the test to
    // about half a second.
    timeouts.ReplyMilliseconds = 500;
    client.SetTimeouts(timeouts);
    const FtpResult connected = client.Connect(QStringLiteral("127.0.0.1"), silent.serverPort(), QStringLiteral("u"), QStringLiteral("p"), true);
    QCOMPARE(connected.Error, FtpError::TimedOut);
}

// The text in fault selects the branch in the test that sets up the server, so a new row needs a
// branch too. failsAtConnect is true where the fault sits in the greeting and false where it waits
// for EPSV, which the first listing sends.
void FtpClientTest::misbehavingServerEndsTheCallAndTheConnection_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("failsAtConnect");
    QTest::newRow("garbage greeting") << "garbage greeting" << int(FtpError::BadReply) << true;
    QTest::newRow("endless greeting line") << "endless greeting" << int(FtpError::BadReply) << true;
    QTest::newRow("garbage reply") << "garbage reply" << int(FtpError::BadReply) << false;
    QTest::newRow("endless multi-line reply") << "endless reply" << int(FtpError::BadReply) << false;
    QTest::newRow("no reply") << "silent" << int(FtpError::TimedOut) << false;
    QTest::newRow("control connection dropped") << "dropped" << int(FtpError::ConnectionLost) << false;
}

void FtpClientTest::misbehavingServerEndsTheCallAndTheConnection()
{
    QFETCH(QString, fault);
    QFETCH(int, error);
    QFETCH(bool, failsAtConnect);
    FtpTestServer::Options options = Options();
    FtpTestServer::Garbage garbage;
    // With no Command set, the garbage takes the place of the greeting.
    if (fault == QLatin1String("garbage greeting")) {
        garbage.Once = "HELLO THERE\r\n";
        options.SentGarbage = garbage;
    } else if (fault == QLatin1String("endless greeting")) {
        // Blocks of 'x' with no line end. A client that collected a line until its end would go on
        // storing them; the row expects BadReply, so the length has to be bounded and not just the
        // time.
        garbage.Repeated = QByteArray(4096, 'x');
        options.SentGarbage = garbage;
    } else if (fault == QLatin1String("garbage reply")) {
        garbage.Command = QStringLiteral("EPSV");
        // The length of 16 is counted by hand and covers the whole literal: two control bytes, a
        // space, "binary", a space, "junk", CR and LF. It has to change with the text.
        garbage.Once = QByteArray("\x01\x02 binary junk\r\n", 16);
        options.SentGarbage = garbage;
    } else if (fault == QLatin1String("endless reply")) {
        garbage.Command = QStringLiteral("EPSV");
        // "229-" opens a reply of several lines that ends only at a line starting with "229 ". The
        // repeated line has the hyphen as well, so the reply does not end.
        garbage.Once = "229-start\r\n";
        garbage.Repeated = "229-and more\r\n";
        options.SentGarbage = garbage;
    } else if (fault == QLatin1String("silent")) {
        options.SilentCommands = {QStringLiteral("EPSV")};
    } else {
        // The remaining row, "dropped": the control connection closes in place of an answer to
        // EPSV, which has to be told apart from a server that stays silent.
        options.DroppedControl = FtpTestServer::DroppedCommand {QStringLiteral("EPSV")};
    }
    QVERIFY(StartServer(options));

    FtpClient client;
    client.SetTimeouts(ShortTimeouts());
    FtpResult result = client.Connect(Server->Host(), Server->Port(), Server->User(), Server->Password(), true);
    QCOMPARE(bool(result), !failsAtConnect);
    // The call that meets the fault gives the error, so result is overwritten with the listing's
    // when the login went well. The checks below then fit both kinds of row. A failed listing also
    // leaves the caller no records.
    if (result) {
        QList<FtpFindRecord> records;
        result = client.FindFiles(QStringLiteral("/"), &records);
        QVERIFY(!result);
        QVERIFY(records.isEmpty());
    }
    QCOMPARE(int(result.Error), error);
    QVERIFY(!client.IsConnected());
    QVERIFY(!result.Text().isEmpty());
}

// Two kinds of stream. An interval of 0 floods, and must be stopped by its amount with BadReply. A
// positive one trickles, and must be stopped by the clock with TimedOut.
void FtpClientTest::hostileServerCannotHoldACallPastItsDeadline_data()
{
    QTest::addColumn<QString>("command"); // empty: the greeting
    QTest::addColumn<QByteArray>("once");
    QTest::addColumn<QByteArray>("repeated");
    QTest::addColumn<int>("interval"); // 0: as fast as the connection takes it
    QTest::addColumn<int>("error");
    // After "220-" the greeting goes on until a line starting with "220 ". Empty lines add next to
    // nothing to the text, so a bound on the text alone would let them run on; the lines have to
    // count too.
    QTest::newRow("greeting of endless empty lines") << QString() << QByteArray("220-Welcome\r\n") << QByteArray("\r\n") << 0
                                                     << int(FtpError::BadReply);
    QTest::newRow("reply of endless empty lines") << "EPSV" << QByteArray("229-Here\r\n") << QByteArray("\n") << 0
                                                  << int(FtpError::BadReply);
    // 120 is a complete reply meaning "ready later", after which a client waits for the real
    // greeting. Each one is valid by itself, so their number has to be limited.
    QTest::newRow("endless 120 greetings") << QString() << QByteArray() << QByteArray("120 Wait a moment.\r\n") << 0
                                           << int(FtpError::BadReply);
    QTest::newRow("120 greetings trickling") << QString() << QByteArray() << QByteArray("120 Wait a moment.\r\n") << 100
                                             << int(FtpError::TimedOut);
    QTest::newRow("greeting trickling") << QString() << QByteArray("220-Welcome\r\n") << QByteArray(" still here\r\n") << 20
                                        << int(FtpError::TimedOut);
    QTest::newRow("reply trickling") << "EPSV" << QByteArray("229-Here\r\n") << QByteArray(" still here\r\n") << 20
                                     << int(FtpError::TimedOut);
}

// Each stream ends by itself (the trickles close the connection after ten
// seconds), so a client that waits for its end fails with another error.
void FtpClientTest::hostileServerCannotHoldACallPastItsDeadline()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, once);
    QFETCH(QByteArray, repeated);
    QFETCH(int, interval);
    QFETCH(int, error);
    FtpTestServer::Options options = Options();
    if (interval == 0) {
        FtpTestServer::Garbage garbage;
        garbage.Command = command;
        garbage.Once = once;
        garbage.Repeated = repeated;
        // 8 MiB is the end of the flood. A client without a bound reads all of it and then fails
        // in another way than BadReply.
        garbage.Limit = 8 * 1024 * 1024;
        options.SentGarbage = garbage;
    } else {
        // The last field is the number of lines: 10000 / 100 gives 100 lines and 10000 / 20 gives
        // 500, so both run for about ten seconds.
        options.Trickled = FtpTestServer::Trickle {command, once, repeated, interval, 10'000 / interval};
    }
    QVERIFY(StartServer(options));

    FtpClient client;
    FtpClient::Timeouts timeouts = ShortTimeouts();
    // Longer than either interval. A limit that started again with each line would not run out
    // while the trickle lasts, so the 500 ms have to cover the whole wait for a reply.
    timeouts.ReplyMilliseconds = 500;
    client.SetTimeouts(timeouts);
    FtpResult result = client.Connect(Server->Host(), Server->Port(), Server->User(), Server->Password(), true);
    // An empty command means the greeting is at fault, so Connect() fails in exactly those rows.
    // In the others it succeeds and the listing meets the stream.
    QCOMPARE(bool(result), !command.isEmpty());
    if (result) {
        QList<FtpFindRecord> records;
        result = client.FindFiles(QStringLiteral("/"), &records);
        QVERIFY(!result);
    }
    QVERIFY2(int(result.Error) == error, qPrintable(result.Text()));
    QVERIFY(!client.IsConnected());
}

// shown is the server's line as the user should see it. hidden is text that must not occur; an
// empty hidden switches that check off, for rows where the password is also part of ordinary
// words.
void FtpClientTest::passwordNeverShowsInAnErrorText_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("hidden"); // must not appear in any letter case
    // "530 ", 245 letters and a space put the echoed password at offset 250 of the line. If the
    // line were shortened first, a cut inside the echo would leave a piece that no longer matches
    // the password. Masking therefore has to come before the cut.
    const QString padding(245, u'x');
    QTest::newRow("echo cut at the display length")
        << "secret-password-1234" << QStringLiteral("530 ") + padding + QStringLiteral(" {arg} is wrong")
        << QStringLiteral("530 ") + padding + QStringLiteral(" ****") << "secret";
    // The password is "Secret99" and the server repeats it in another case, so both the search for
    // it and the check for hidden ignore case.
    QTest::newRow("echo in another letter case") << "Secret99" << "530 Password {ARG} refused." << "530 Password **** refused."
                                                 << "secret99";
    // Masking each "e" would wreck the sentence and even give the letter away. The echo standing
    // alone is replaced, while "refused", "see", "the" and "help" keep theirs.
    QTest::newRow("one-letter password") << "e" << "530 Password {arg} refused, see the help."
                                         << "530 Password **** refused, see the help." << QString();
    // The same for a word: "pass" on its own is masked and "password" stays whole.
    QTest::newRow("password also part of a word") << "pass" << "530 {arg} is no password." << "530 **** is no password."
                                                   << QString();
    // Control bytes are shown as visible escapes, so the byte 0x1b becomes the four characters
    // \x1b. The literal is split after \x07 because "bad" consists of hex digits and would
    // otherwise be read as part of the escape.
    QTest::newRow("control characters") << "pw" << QStringLiteral("530 \x1b[2J {arg} \x07" "bad")
                                        << QStringLiteral("530 \\x1b[2J **** \\x07bad") << QStringLiteral("\x1b");
}

void FtpClientTest::passwordNeverShowsInAnErrorText()
{
    QFETCH(QString, password);
    QFETCH(QString, reply);
    QFETCH(QString, shown);
    QFETCH(QString, hidden);
    FtpTestServer::Options options = Options();
    // The client sends the very password the server expects. The refusal comes from the scripted
    // PassReply, so the echo is the real password.
    options.Password = password;
    options.PassReply = reply;
    QVERIFY(StartServer(options));
    FtpClient client;
    client.SetTimeouts(ShortTimeouts());
    const FtpResult connected = client.Connect(Server->Host(), Server->Port(), Server->User(), password, true);
    QCOMPARE(connected.Error, FtpError::LoginRefused);
    const QString text = connected.Text();
    // The full-width colon ends the client's own wording, and the server's line follows it.
    QVERIFY2(text.contains(QStringLiteral("：") + shown), qPrintable(text));
    QVERIFY2(hidden.isEmpty() || !text.contains(hidden, Qt::CaseInsensitive), qPrintable(text));
}

// The password has 15 characters. The rows fix the threshold at a piece of eight in a row, in any
// letter case and also inside a word: "cr3t-Pa5" has eight and is masked, "cr3t-Pa" has seven and
// stays. A password shorter than eight, such as "pw1234", is masked when it appears whole.
void FtpClientTest::passwordEchoedAfterTheLoginNeverShows_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("reply"); // the answer to the listing
    QTest::addColumn<QString>("shown");
    const QString password = QStringLiteral("S3cr3t-Pa55word");
    QTest::newRow("whole") << password << "550 no folder here for S3cr3t-Pa55word" << "550 no folder here for ****";
    QTest::newRow("cut by one") << password << "550 no folder here for S3cr3t-Pa55wor" << "550 no folder here for ****";
    QTest::newRow("a piece in upper case") << password << "550 S3CR3T-PA55 is not here." << "550 **** is not here.";
    QTest::newRow("eight from the middle, in a word") << password << "550 no file xcr3t-Pa5.txt" << "550 no file x****.txt";
    // Each of the two pieces has exactly eight characters, one from the end and one from the
    // start. They are masked separately and the slash between them stays.
    QTest::newRow("two pieces") << password << "550 Pa55word/S3cr3t-P" << "550 ****/****";
    QTest::newRow("seven are no piece") << password << "550 cr3t-Pa is missing" << "550 cr3t-Pa is missing";
    QTest::newRow("short, whole") << "pw1234" << "550 no folder here for PW1234." << "550 no folder here for ****.";
}

// Not only the login's answers: a server can repeat the password, or part
// of it, in any later reply.
void FtpClientTest::passwordEchoedAfterTheLoginNeverShows()
{
    QFETCH(QString, password);
    QFETCH(QString, reply);
    QFETCH(QString, shown);
    FtpTestServer::Options options = Options();
    options.Password = password;
    // After MLSD the client tries LIST inside the folder.
    options.CannedReplies.insert(QStringLiteral("MLSD"), reply);
    // Both ways into the folder get the same echo, so the listing fails whichever answer the
    // client reports.
    options.CannedReplies.insert(QStringLiteral("CWD"), reply);
    QVERIFY(StartServer(options));
    FtpClient client;
    QVERIFY(ConnectClient(client));
    QList<FtpFindRecord> records;
    const FtpResult listed = client.FindFiles(QStringLiteral("/docs"), &records);
    QVERIFY(!listed);
    const QString text = listed.Text();
    // Compared at the end of the text, so nothing may follow the server's line, not even a rest of
    // the password.
    QVERIFY2(text.endsWith(QStringLiteral("：") + shown), qPrintable(text));
    // Slides a window of eight over the password: for 15 characters at runs from 0 to 7. For
    // "pw1234" the condition is false at once and the loop does nothing, so that row rests on the
    // comparison above.
    for (qsizetype at = 0; at + 8 <= password.size(); ++at)
        QVERIFY2(!text.contains(password.mid(at, 8), Qt::CaseInsensitive), qPrintable(text));
}

void FtpClientTest::listingLineBeyondAnyEntryFailsTheListing()
{
    FtpTestServer::Options options = Options();
    // One good entry, then 8 MiB of spaces with no line end. The good entry must not be returned
    // by itself, or the caller would take a cut listing for the whole folder.
    options.CannedListings.insert(QStringLiteral("/docs"),
        "-rw-r--r--   1 user     group          10 Mar  2 10:00 a.txt\r\n" + QByteArray(8 * 1024 * 1024, ' '));
    QVERIFY(StartServer(options));
    FtpClient client;
    QVERIFY(ConnectClient(client));
    QList<FtpFindRecord> records;
    QCOMPARE(client.FindFiles(QStringLiteral("/docs"), &records).Error, FtpError::BadReply);
    QVERIFY(records.isEmpty());
    // The rest of the listing was refused, not the connection.
    QVERIFY(client.FindFiles(QStringLiteral("/"), &records));
    QVERIFY(FindRecord(records, QStringLiteral("a.txt")));
}

// Each byte comes well within the transfer timeout; only the listing's own
// deadline ends it. The server would take 12 seconds for the whole listing.
void FtpClientTest::tricklingListingEndsAtItsOwnDeadline()
{
    FtpTestServer::Options options = Options();
    options.CannedListings.insert(QStringLiteral("/docs"), "-rw-r--r--   1 user     group          10 Mar  2 10:00 a.txt\r\n");
    // The line has 62 bytes. At one every 200 ms it takes about 12.4 seconds, while each gap stays
    // well under the transfer limit of 1000 ms.
    options.TrickledListings = FtpTestServer::TrickledListing {{0, FtpTestServer::Every, {}}, 200};
    QVERIFY(StartServer(options));
    FtpClient client;
    FtpClient::Timeouts timeouts = ShortTimeouts();
    // Above the transfer limit and far below the 12 seconds the server needs. This is set through
    // SetTimeouts() and Connect(), since ConnectClient() would put the short limits back.
    timeouts.ListingMilliseconds = 1500;
    client.SetTimeouts(timeouts);
    QVERIFY(client.Connect(Server->Host(), Server->Port(), Server->User(), Server->Password(), true));
    QList<FtpFindRecord> records;
    const FtpResult listed = client.FindFiles(QStringLiteral("/docs"), &records);
    QVERIFY2(listed.Error == FtpError::TimedOut, qPrintable(listed.Text()));
    QVERIFY(records.isEmpty());
    // The server is still sending when the deadline passes. The connection is given up, so that
    // the rest of the listing does not meet the next command.
    QVERIFY(!client.IsConnected());
}

void FtpClientTest::brokenDownloadIsReportedAndTheConnectionStaysUsable()
{
    FtpTestServer::Options options = Options();
    // The data connection breaks after 1000 bytes, and the server reports it on the control
    // connection.
    options.BrokenDownloads = FtpTestServer::BrokenDownload {{1000, 1, {}}, false};
    QVERIFY(StartServer(options));
    FtpClient client;
    QVERIFY(ConnectClient(client));
    QVERIFY(client.OpenFileForReading(QStringLiteral("/big.bin")));
    QByteArray data;
    // The bytes that did arrive are handed over, and the error comes after them. A caller
    // therefore must not take received data for a complete file without looking at the final
    // result.
    const FtpResult read = ReadToEnd(client, &data);
    QCOMPARE(data.size(), 1000);
    QCOMPARE(read.Error, FtpError::TransferBroken);
    QCOMPARE(read.ReplyCode, 426);
    QVERIFY2(read.Text().contains(QStringLiteral("426")), qPrintable(read.Text()));

    // The 426 was read as the end of this transfer, so no reply is left over and the next listing
    // gets its own.
    QVERIFY(client.IsConnected());
    QList<FtpFindRecord> records;
    QVERIFY(client.FindFiles(QStringLiteral("/"), &records));
    QVERIFY(FindRecord(records, QStringLiteral("a.txt")));
}

void FtpClientTest::stalledDownloadEndsAtTheTransferTimeout()
{
    FtpTestServer::Options options = Options();
    // Like a broken transfer, but the data connection stays open and silent after 1000 bytes.
    // There is no reply to read, so the transfer timeout has to end the wait.
    options.StalledDownloads = FtpTestServer::TransferFault {1000, FtpTestServer::Every, {}};
    QVERIFY(StartServer(options));
    FtpClient client;
    QVERIFY(ConnectClient(client));
    QVERIFY(client.OpenFileForReading(QStringLiteral("/big.bin")));
    QByteArray data;
    QCOMPARE(ReadToEnd(client, &data).Error, FtpError::TimedOut);
    QCOMPARE(data.size(), 1000);
    // The server stays silent; a fresh connection is the way on.
    QVERIFY(!client.IsConnected());
    // The same object can be connected again after a timeout; a new client is not needed.
    QVERIFY(ConnectClient(client));
}

void FtpClientTest::refusedUploadIsNotReportedAsStored()
{
    FtpTestServer::Options options = Options();
    options.BrokenUploads = FtpTestServer::TransferFault {1000, FtpTestServer::Every, {}};
    QVERIFY(StartServer(options));
    FtpClient client;
    QVERIFY(ConnectClient(client));
    QVERIFY(client.OpenFileForWriting(QStringLiteral("/up.bin")));
    const QByteArray upload = TestFiles::Pattern(4 * 1024 * 1024);
    // The server gives up after 1000 bytes, but how many writes still succeed depends on what the
    // socket buffers take. The loop stops at the first failed write and the test does not assert
    // on written; CloseFile() is where the failure must show.
    bool written = true;
    // 4194304 bytes in pieces of 65535 are 64 full pieces and a last one of 64 bytes, which is why
    // the length is the smaller of the two.
    for (qint64 at = 0; at < upload.size() && written; at += 65535)
        written = bool(client.WriteFile(upload.constData() + at, qMin<qint64>(65535, upload.size() - at)));
    QVERIFY(!client.CloseFile());
    // A refused upload is a matter of this file. The control connection stays in step, as the
    // listing after it shows.
    QVERIFY(client.IsConnected());
    QList<FtpFindRecord> records;
    QVERIFY(client.FindFiles(QStringLiteral("/"), &records));
}

void FtpClientTest::closingAReadEarlyKeepsTheConnectionUsable()
{
    QVERIFY(StartServer(Options()));
    FtpClient client;
    QVERIFY(ConnectClient(client));
    QVERIFY(client.OpenFileForReading(QStringLiteral("/big.bin")));
    char buffer[4096];
    qint64 count = 0;
    // Reads at most 4096 of more than three million bytes, so the server is still sending when the
    // file is closed.
    QVERIFY(client.ReadFile(buffer, sizeof buffer, &count));
    QVERIFY(count > 0);
    // Stopping early is the caller's choice and not an error. CloseFile() sends ABOR and has to
    // take in the replies that follow; one left behind would be read as the answer to the next
    // RETR.
    QVERIFY(client.CloseFile());
    QVERIFY(client.IsConnected());

    QVERIFY(client.OpenFileForReading(QStringLiteral("/a.txt")));
    QByteArray data;
    QVERIFY(ReadToEnd(client, &data));
    QCOMPARE(data, QByteArray(1024, 'a'));
    QVERIFY(Server->ReceivedCommands().contains(QStringLiteral("1 ABOR")));
}

void FtpClientTest::restartOffsetResumesTheDownload()
{
    QVERIFY(StartServer(Options()));
    FtpClient client;
    QVERIFY(ConnectClient(client));
    QVERIFY(client.Command(QStringLiteral("REST 0")));
    // Not sent by itself but kept for the next transfer, as the log check below relies on: the
    // offset belongs to the RETR that follows it.
    QVERIFY(client.Command(QStringLiteral("REST 1000")));
    QVERIFY(client.OpenFileForReading(QStringLiteral("/big.bin")));
    QByteArray data;
    QVERIFY(ReadToEnd(client, &data));
    // A restart at 1000 leaves 3144745 of the 3145745 bytes, and they must be the ones from offset
    // 1000 on.
    QVERIFY(data == TestFiles::Pattern(3 * 1024 * 1024 + 17).mid(1000));
    // A restart at 0 with none pending changes nothing at the server: not sent.
    const QStringList commands = Server->ReceivedCommands();
    QVERIFY(commands.contains(QStringLiteral("1 REST 1000")));
    QVERIFY(!commands.contains(QStringLiteral("1 REST 0")));
}

// Each argument hides a DELE of a real file behind a character that could end a command line. A
// server that got it might run the second part as a command of its own.
void FtpClientTest::lineBreaksInNamesAreNeverSent_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("argument");
    QTest::newRow("list with CR LF") << "list" << "/a\r\nDELE a.txt";
    QTest::newRow("retrieve with LF") << "read" << "/a.txt\nDELE a.txt";
    QTest::newRow("store with CR") << "write" << "/x\rDELE a.txt";
    // The NUL is joined on as a QChar, because a plain char literal would be read just up to it
    // and the row would test a harmless "NOOP".
    QTest::newRow("command with NUL") << "command" << QStringLiteral("NOOP") + QChar(0) + QStringLiteral("DELE a.txt");
    QTest::newRow("directory with CR LF") << "mkdir" << "/d\r\nDELE a.txt";
}

void FtpClientTest::lineBreaksInNamesAreNeverSent()
{
    QFETCH(QString, call);
    QFETCH(QString, argument);
    QVERIFY(StartServer(Options()));
    FtpClient client;
    QVERIFY(ConnectClient(client));
    QList<FtpFindRecord> records;
    FtpResult result;
    if (call == QLatin1String("list"))
        result = client.FindFiles(argument, &records);
    else if (call == QLatin1String("read"))
        result = client.OpenFileForReading(argument);
    else if (call == QLatin1String("write"))
        result = client.OpenFileForWriting(argument);
    else if (call == QLatin1String("command"))
        result = client.Command(argument);
    else
        result = client.CreateDirectory(argument);
    // The argument is turned down before anything is sent. That is why the connection is still
    // good, and why the following listing gets its own reply.
    QCOMPARE(result.Error, FtpError::InvalidArgument);
    QVERIFY(client.IsConnected());
    QVERIFY(client.FindFiles(QStringLiteral("/"), &records));
    // Checked from both sides: no DELE in the server's log, and the file still on disk.
    QVERIFY(Server->ReceivedCommands().filter(QStringLiteral("DELE")).isEmpty());
    QVERIFY(QFile::exists(Root->filePath(QStringLiteral("a.txt"))));
}

void FtpClientTest::abortEndsABlockedCallFromAnotherThread()
{
    FtpTestServer::Options options = Options();
    // Both listing commands are left unanswered, so the call blocks whichever one the client
    // picks.
    options.SilentCommands = {QStringLiteral("LIST"), QStringLiteral("MLSD")};
    QVERIFY(StartServer(options));
    FtpClient client;
    FtpClient::Timeouts timeouts = ShortTimeouts();
    // Two minutes, far beyond the 300 ms after which the other thread steps in. A result of
    // TimedOut would mean that Abort() did not reach the waiting call.
    timeouts.ReplyMilliseconds = 120'000;
    client.SetTimeouts(timeouts);
    QVERIFY(client.Connect(Server->Host(), Server->Port(), Server->User(), Server->Password(), true));
    std::thread aborter([&client] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        client.Abort();
    });
    QList<FtpFindRecord> records;
    const FtpResult listed = client.FindFiles(QStringLiteral("/"), &records);
    // Joined before the first check. A failing QCOMPARE returns from the test, and destroying a
    // std::thread that is still joinable ends the whole program.
    aborter.join();
    QCOMPARE(listed.Error, FtpError::Cancelled);
    // An abort lasts: the client refuses to connect again. Without that, a call started just after
    // Abort() would go ahead as though nothing had been cancelled.
    QCOMPARE(client.Connect(Server->Host(), Server->Port(), Server->User(), Server->Password(), true).Error, FtpError::Cancelled);
}

void FtpClientTest::linksResolveToDirectoriesOrFiles_data()
{
    AddListingRows();
}

void FtpClientTest::linksResolveToDirectoriesOrFiles()
{
    QFETCH(int, listing);
    // The targets are given relative to the folder the links are in, so they do not depend on
    // where the test runs.
    QVERIFY(QFile::link(QStringLiteral("docs"), Root->filePath(QStringLiteral("docs-link"))));
    QVERIFY(QFile::link(QStringLiteral("big.bin"), Root->filePath(QStringLiteral("big-link"))));
    FtpTestServer::Options options = Options();
    ApplyListing(options, listing);
    QVERIFY(StartServer(options));
    FtpClient client;
    QVERIFY(ConnectClient(client));
    QList<FtpFindRecord> records;
    QVERIFY(client.FindFiles(QStringLiteral("/"), &records));
    const FtpFindRecord* directoryLink = FindRecord(records, QStringLiteral("docs-link"));
    const FtpFindRecord* fileLink = FindRecord(records, QStringLiteral("big-link"));
    QVERIFY(directoryLink && fileLink);
    // pyftpdlib's MLSD shows what a link points to; LIST shows the link.
    QCOMPARE(directoryLink->IsLink, Listing(listing) != Listing::Mlsd);
    // LIST shows the link itself, so type and size must be those of the target: 3145745 bytes and
    // not the few bytes a link takes up. Callers can then treat the records alike however they
    // were listed.
    QVERIFY(directoryLink->IsDirectory);
    QVERIFY(!fileLink->IsDirectory);
    QCOMPARE(fileLink->Size, 3 * 1024 * 1024 + 17);
    QVERIFY(client.FindFiles(QStringLiteral("/docs-link"), &records));
    QCOMPARE(SortedNames(records), QStringList {QStringLiteral("inner")});
    // Still where we were: a relative listing shows the root.
    QVERIFY(client.FindFiles(QString(), &records));
    QVERIFY(FindRecord(records, QStringLiteral("a.txt")));
}

void FtpClientTest::foldersListAlikeByEveryListingMethod_data()
{
    AddListingRows();
}

void FtpClientTest::foldersListAlikeByEveryListingMethod()
{
    QFETCH(int, listing);
    // Names that LIST with a path reads as patterns or options.
    const QStringList files {
        QStringLiteral("tree/.profile"),
        QStringLiteral("tree/my folder/in space.txt"),
        QStringLiteral("tree/dir[1]/bracket.txt"),
        QStringLiteral("tree/dir1/plain.txt"),
        QStringLiteral("tree/dashed/-a"),
        QStringLiteral("tree/dashed/other.txt"),
        QStringLiteral("tree/资料/  two spaces.txt"),
    };
    // Each file contains its own path, which makes its size predictable and different from its
    // neighbours'. The time is set after writing, since writing would change it again.
    for (const QString& file : files) {
        QVERIFY(QDir(Root->path()).mkpath(QFileInfo(Root->filePath(file)).path()));
        QVERIFY(TestFiles::Write(Root->filePath(file), file.toUtf8()));
        QVERIFY(TestFiles::SetModified(Root->filePath(file), FixedTime));
    }
    QVERIFY(QFile::link(QStringLiteral("dir1"), Root->filePath(QStringLiteral("tree/link to dir1"))));
    FtpTestServer::Options options = Options();
    ApplyListing(options, listing);
    QVERIFY(StartServer(options));
    FtpClient client;
    QVERIFY(ConnectClient(client));

    // The names stand in the order SortedNames() produces. The last folder has no leading slash,
    // so it is also a relative path used after other folders were entered. Its file name starts
    // with two spaces, which a parser that trims would lose.
    const QList<std::pair<QString, QStringList>> folders {
        {QStringLiteral("/tree"),
            {QStringLiteral(".profile"), QStringLiteral("dashed"), QStringLiteral("dir1"), QStringLiteral("dir[1]"),
                QStringLiteral("link to dir1"), QStringLiteral("my folder"), QStringLiteral("资料")}},
        {QStringLiteral("/tree/dir[1]"), {QStringLiteral("bracket.txt")}},
        {QStringLiteral("/tree/my folder"), {QStringLiteral("in space.txt")}},
        {QStringLiteral("/tree/dashed"), {QStringLiteral("-a"), QStringLiteral("other.txt")}},
        {QStringLiteral("/tree/link to dir1"), {QStringLiteral("plain.txt")}},
        {QStringLiteral("tree/资料"), {QStringLiteral("  two spaces.txt")}},
    };
    QList<FtpFindRecord> records;
    // One client lists the folders one after another, so a folder entered for one listing must not
    // shift the path of the next.
    for (const auto& [folder, names] : folders) {
        const FtpResult listed = client.FindFiles(folder, &records);
        QVERIFY2(listed, qPrintable(folder + u' ' + listed.Text()));
        QCOMPARE(SortedNames(records), names);
    }

    QVERIFY(client.FindFiles(QStringLiteral("/tree/dir[1]"), &records));
    const FtpFindRecord& file = records.first();
    // The content is the 23 bytes of "tree/dir[1]/bracket.txt". A server that read the brackets as
    // a pattern would have listed dir1, where the file is called plain.txt.
    QCOMPARE(file.Size, QByteArray("tree/dir[1]/bracket.txt").size());
    // MLSD's facts give the time in UTC to the second; LIST gives local minutes.
    QCOMPARE(file.HasExactTime, Listing(listing) == Listing::Mlsd);
    if (file.HasExactTime) {
        QCOMPARE(file.ExactTime, FixedTime);
        QCOMPARE(file.LastWrite.ToLocalDateTime(), FixedTime.toLocalTime());
    }

    // With MLSD the path goes in the command and neither CWD nor LIST is needed. Otherwise the
    // folder is entered and LIST gets no path. Where "-a" is accepted it is sent for the six
    // folders and the repeated one, seven times in all; where it is refused it is tried once, at
    // the first folder.
    const QStringList sent = CommandLines(Server->ReceivedCommands());
    if (Listing(listing) == Listing::Mlsd) {
        QVERIFY(sent.contains(QStringLiteral("MLSD /tree/dir[1]")));
        QVERIFY(sent.filter(QRegularExpression(QStringLiteral("^(CWD|LIST)"))).isEmpty());
    } else {
        QVERIFY(sent.contains(QStringLiteral("CWD /tree/dir[1]")));
        QVERIFY(sent.filter(QRegularExpression(QStringLiteral("^LIST ."))).filter(QStringLiteral("tree")).isEmpty());
        // The option is dropped for good only once a bare LIST listed a folder it was refused in.
        QCOMPARE(sent.count(QStringLiteral("LIST -a")), Listing(listing) == Listing::ListWithOption ? int(folders.size()) + 1 : 1);
    }
    // Back where the walk began.
    QVERIFY(client.FindFiles(QString(), &records));
    QVERIFY(FindRecord(records, QStringLiteral("a.txt")));
}

void FtpClientTest::filePathGivesItsOneEntry_data()
{
    AddListingRows();
}

void FtpClientTest::filePathGivesItsOneEntry()
{
    QFETCH(int, listing);
    FtpTestServer::Options options = Options();
    ApplyListing(options, listing);
    QVERIFY(StartServer(options));
    FtpClient client;
    QVERIFY(ConnectClient(client));
    QList<FtpFindRecord> records;
    // The path names a file and not a folder. The result is a list of one whose record has the
    // bare name, without the folder in front.
    QVERIFY(client.FindFiles(QStringLiteral("/big.bin"), &records));
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].Name, QStringLiteral("big.bin"));
    QCOMPARE(records[0].Size, 3 * 1024 * 1024 + 17);
    // A path with ".." in it has to give the entry it leads to, again under the bare name a.txt.
    QVERIFY(client.FindFiles(QStringLiteral("docs/../a.txt"), &records));
    QCOMPARE(SortedNames(records), QStringList {QStringLiteral("a.txt")});

    QVERIFY(!client.FindFiles(QStringLiteral("/missing.txt"), &records));
    // records still held a.txt from the call before. A failed listing empties the list, so a
    // caller cannot mistake the old entries for an answer.
    QVERIFY(records.isEmpty());
    QVERIFY(!client.FindFiles(QStringLiteral("/no/such/folder"), &records));
    QVERIFY(client.IsConnected());
}

void FtpClientTest::featuresAreReadOnConnect()
{
    // Runs against two servers in turn. The expectations for MLST follow the flag, and the others
    // must hold for both.
    for (const bool withoutMlst : {false, true}) {
        FtpTestServer::Options options = Options();
        options.WithoutMlst = withoutMlst;
        options.RefusedCommands = {QStringLiteral("MFMT")};
        QVERIFY(StartServer(options));
        FtpClient client;
        QVERIFY(ConnectClient(client));
        // A reference to what the client holds, read while the client is still alive in this pass.
        const FtpFeatures& features = client.Features();
        QCOMPARE(features.Mlst, !withoutMlst);
        QCOMPARE(features.MlstFacts.contains("modify"), !withoutMlst);
        QVERIFY(features.Mdtm && features.Utf8 && features.Size && features.RestStream);
        QVERIFY(!features.Mfmt);
    }
}

// A further login to the same server as the same user takes the features the
// first one asked for, and switches on the same options; another account's asks itself.
void FtpClientTest::furtherLoginTakesTheFeaturesLearnt()
{
    // The server numbers connections in the order they log in here: first is 1, further is 2 and
    // anonymous is 3. The log checks at the end depend on that order.
    FtpTestServer::Options options = Options();
    options.Anonymous = true;
    options.RefusedCommands = {u"MFMT"_s};
    QVERIFY(StartServer(options));
    FtpClient first;
    QVERIFY(ConnectClient(first));
    FtpClient further;
    // Has to come before connecting, because the login is where the features would otherwise be
    // asked for.
    further.TakeSettingsOf(first);
    QVERIFY(ConnectClient(further));
    QVERIFY(further.Features().Mlst && further.Features().Utf8 && further.Features().Mdtm);
    QVERIFY(!further.Features().Mfmt);
    QList<FtpFindRecord> records;
    QVERIFY(further.FindFiles(u"/"_s, &records));
    QVERIFY(FindRecord(records, u"a.txt"_s));

    FtpClient anonymous;
    anonymous.TakeSettingsOf(first);
    anonymous.SetTimeouts(ShortTimeouts());
    const FtpResult connected = anonymous.Connect(Server->Host(), Server->Port(), u"anonymous"_s, u"guest@"_s, true);
    QVERIFY2(connected, qPrintable(connected.Text()));

    const QStringList received = Server->ReceivedCommands();
    // FEAT comes from connections 1 and 3 and not from 2. The set is in parentheses because the
    // comma inside its braces would otherwise split the macro's arguments.
    QCOMPARE(ReceivedCommands::ConnectionsSending(received, u"FEAT"_s), (QSet<QString> {u"1"_s, u"3"_s}));
    // What was learnt may be shared, but options and the transfer type hold for a single control
    // connection, so the second one still has to send them.
    for (const QString& line : {u"2 OPTS UTF8 ON"_s, u"2 TYPE I"_s, u"2 MLSD /"_s})
        QVERIFY2(received.contains(line), qPrintable(received.join(u'\n')));
}

// Five uses of a relative path, each with and without MLST, make ten rows with names such as
// "MDTM, MLSD". "listing" is no command; it selects the last branch of the test.
void FtpClientTest::relativePathsMeanTheLoginFolderAfterAnotherWasEntered_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("withoutMlst");
    for (const bool withoutMlst : {false, true}) {
        const char* listing = withoutMlst ? "LIST" : "MLSD";
        for (const char* command : {"MDTM", "RETR", "STOR", "MKD", "listing"})
            QTest::addRow("%s, %s", command, listing) << QString::fromLatin1(command) << withoutMlst;
    }
}

void FtpClientTest::relativePathsMeanTheLoginFolderAfterAnotherWasEntered()
{
    QFETCH(QString, command);
    QFETCH(bool, withoutMlst);
    // The same names at the top and in the folder entered first.
    const QDateTime topTime = FixedTime;
    // Three days and seven seconds earlier, 12 June 13:45:20 against 15 June 13:45:27. If the
    // relative name led to the inner file, the time would give it away, just as the content does
    // for a download.
    const QDateTime innerTime = FixedTime.addSecs(-86'400 * 3 - 7);
    for (const auto& [path, time] : {std::pair {QStringLiteral("f.txt"), topTime}, std::pair {QStringLiteral("docs/inner/f.txt"), innerTime}}) {
        QVERIFY(TestFiles::Write(Root->filePath(path), path.toUtf8()));
        QVERIFY(TestFiles::SetModified(Root->filePath(path), time));
    }
    FtpTestServer::Options options = Options();
    options.WithoutMlst = withoutMlst;
    QVERIFY(StartServer(options));
    FtpClient client;
    QVERIFY(ConnectClient(client));
    QList<FtpFindRecord> records;
    // Uses the inner folder before any relative path. Listing by LIST enters a folder with CWD, so
    // from here on the server's current folder can differ from the login folder.
    QVERIFY(client.FindFiles(QStringLiteral("/docs/inner"), &records));
    QByteArray resolved;
    QVERIFY(client.ResolveDirectory("/docs/inner", &resolved));
    QCOMPARE(resolved, QByteArray("/docs/inner"));

    if (command == QLatin1String("MDTM")) {
        QDateTime time;
        QVERIFY(client.ModificationTime(QStringLiteral("f.txt"), &time));
        QCOMPARE(time, topTime);
    } else if (command == QLatin1String("RETR")) {
        QByteArray data;
        QVERIFY(client.OpenFileForReading(QStringLiteral("f.txt")));
        QVERIFY(ReadToEnd(client, &data));
        QCOMPARE(data, QByteArray("f.txt"));
    } else if (command == QLatin1String("STOR")) {
        QVERIFY(client.OpenFileForWriting(QStringLiteral("new.txt")));
        QVERIFY(client.WriteFile("new", 3));
        QVERIFY(client.CloseFile());
        // Both places are checked: the file must be in the top folder, and it must not have landed
        // in the folder entered before.
        QCOMPARE(TestFiles::Read(Root->filePath(QStringLiteral("new.txt"))), QByteArray("new"));
        QVERIFY(!QFileInfo::exists(Root->filePath(QStringLiteral("docs/inner/new.txt"))));
    } else if (command == QLatin1String("MKD")) {
        QVERIFY(client.CreateDirectory(QStringLiteral("made")));
        QVERIFY(QFileInfo(Root->filePath(QStringLiteral("made"))).isDir());
        QVERIFY(!QFileInfo::exists(Root->filePath(QStringLiteral("docs/inner/made"))));
    } else {
        // An empty path stands for the login folder, where a.txt lies.
        QVERIFY(client.FindFiles(QString(), &records));
        QVERIFY(FindRecord(records, QStringLiteral("a.txt")));
        QVERIFY(client.FindFiles(QStringLiteral("docs"), &records));
        QCOMPARE(SortedNames(records), QStringList {QStringLiteral("inner")});
    }
    // Absolute paths go out wherever the server is.
    QVERIFY(client.FindFiles(QStringLiteral("/docs/inner"), &records));
    QCOMPARE(SortedNames(records), QStringList {QStringLiteral("f.txt")});
}

void FtpClientTest::modificationTimesAreReadAndSetInUtc()
{
    // Set to a known time on disk, so the client's answer can be compared to the second. An answer
    // read as local time would be off by the zone's offset wherever that is not zero.
    QVERIFY(TestFiles::SetModified(Root->filePath(QStringLiteral("a.txt")), FixedTime));
    QVERIFY(StartServer(Options()));
    FtpClient client;
    QVERIFY(ConnectClient(client));
    QVERIFY(client.Features().Mfmt);
    QDateTime time;
    QVERIFY(client.ModificationTime(QStringLiteral("/a.txt"), &time));
    QCOMPARE(time, FixedTime);

    // 40 days and 11 seconds on, which is 25 July 2023 13:45:38 UTC. Date and seconds both change,
    // so a value written only in part would be noticed.
    const QDateTime later = FixedTime.addSecs(3600 * 24 * 40 + 11);
    QVERIFY(client.SetModificationTime(QStringLiteral("/a.txt"), later));
    // Looks at the file itself first. Asking the client alone could hide one mistake made both
    // ways, in setting and in reading.
    QCOMPARE(TestFiles::Modified(Root->filePath(QStringLiteral("a.txt"))), later);
    QVERIFY(client.ModificationTime(QStringLiteral("a.txt"), &time));
    QCOMPARE(time, later);

    // A missing file is an ordinary refusal for both calls, and the connection can be used
    // afterwards.
    QCOMPARE(client.ModificationTime(QStringLiteral("/missing.txt"), &time).Error, FtpError::CommandRefused);
    QCOMPARE(client.SetModificationTime(QStringLiteral("/missing.txt"), later).Error, FtpError::CommandRefused);
    QVERIFY(client.IsConnected());
}

void FtpClientTest::modificationTimeIsNotSetWhereMfmtIsNotOffered()
{
    QVERIFY(TestFiles::SetModified(Root->filePath(QStringLiteral("a.txt")), FixedTime));
    FtpTestServer::Options options = Options();
    options.RefusedCommands = {QStringLiteral("MFMT")};
    QVERIFY(StartServer(options));
    FtpClient client;
    QVERIFY(ConnectClient(client));
    // The client knows from the feature list that MFMT is missing and answers CommandRefused
    // without sending it. The log has no MFMT line, and the file keeps its time.
    QCOMPARE(client.SetModificationTime(QStringLiteral("/a.txt"), FixedTime.addDays(1)).Error, FtpError::CommandRefused);
    QCOMPARE(TestFiles::Modified(Root->filePath(QStringLiteral("a.txt"))), FixedTime);
    QVERIFY(CommandLines(Server->ReceivedCommands()).filter(QStringLiteral("MFMT")).isEmpty());
}

void FtpClientTest::cannedListingsOfEachFormatParse_data()
{
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("directory");
    QTest::addColumn<qint64>("size");
    // 5000000000 is more than 2^32, which is 4294967296; kept in 32 bits it would come out as
    // 705032704. The "total" line in front is no entry.
    QTest::newRow("unix, beyond 4 GiB") << QByteArray("total 8\r\n-rw-r--r--   1 user     group    5000000000 Jan 01  2020 big.iso\r\n")
                                        << "big.iso" << false << qint64(5'000'000'000LL);
    // The name is whatever follows the time, spaces included. Owner and group may be numbers, so
    // they cannot be recognised as words.
    QTest::newRow("unix, numeric ids, name with spaces")
        << QByteArray("drwxr-xr-x   2 1000     1000         4096 Mar 14 09:26 my folder\r\n") << "my folder" << true << qint64(4096);
    // DOS listings give no size for a directory. The -1 is not compared, because the test checks
    // sizes for files alone.
    QTest::newRow("dos, directory") << QByteArray("04-27-20  12:09PM       <DIR>          Reports\r\n") << "Reports" << true << qint64(-1);
    // The comma in "1,234" is dropped to give 1234, and the year may have two digits or four. The
    // second line starts like an entry but is none; it has to be passed over without failing the
    // listing.
    QTest::newRow("dos, file") << QByteArray("04-27-2020  23:09             1,234 data.csv\r\n04-27-20  bad line\r\n") << "data.csv"
                               << false << qint64(1234);
}

void FtpClientTest::cannedListingsOfEachFormatParse()
{
    QFETCH(QByteArray, listing);
    QFETCH(QString, name);
    QFETCH(bool, directory);
    QFETCH(qint64, size);
    FtpTestServer::Options options = Options();
    options.CannedListings.insert(QStringLiteral("/docs"), listing);
    QVERIFY(StartServer(options));
    FtpClient client;
    QVERIFY(ConnectClient(client));
    QList<FtpFindRecord> records;
    QVERIFY(client.FindFiles(QStringLiteral("/docs"), &records));
    // Exactly one record in each row, so lines that are no entries must not show up as records.
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].Name, name);
    QCOMPARE(records[0].IsDirectory, directory);
    if (!directory)
        QCOMPARE(records[0].Size, size);
}

void FtpClientTest::utf8NamesAreSwitchedOnAndRoundTrip()
{
    QVERIFY(TestFiles::Write(Root->filePath(QStringLiteral("数据.txt")), "zh"));
    QVERIFY(StartServer(Options()));
    FtpClient client;
    QVERIFY(ConnectClient(client));
    QList<FtpFindRecord> records;
    // The name has to survive both ways: decoded from the listing's bytes, then encoded again for
    // RETR so that the server finds the file.
    QVERIFY(client.FindFiles(QStringLiteral("/"), &records));
    QVERIFY(FindRecord(records, QStringLiteral("数据.txt")));
    QVERIFY(client.OpenFileForReading(QStringLiteral("/数据.txt")));
    QByteArray data;
    QVERIFY(ReadToEnd(client, &data));
    QCOMPARE(data, QByteArray("zh"));
    QVERIFY(Server->ReceivedCommands().contains(QStringLiteral("1 OPTS UTF8 ON")));
}

void FtpClientTest::listedBytesReachTheSameEntryAgain_data()
{
    AddListingRows();
}

// GBK names on a server read as UTF-8: the bytes each record keeps list the
// folder, fetch the file, ask its time and find it alone, as the server spelt them.
void FtpClientTest::listedBytesReachTheSameEntryAgain()
{
    QFETCH(int, listing);
    const QString root = Root->path();
    // Runs at each way out, including the early return of a failed QVERIFY, and so empties the
    // folder of its byte names before the temporary folder is removed.
    const auto clear = qScopeGuard([&root] { TestFiles::ClearFolder(root); });
    const QByteArray folder = "\xce\xc4";
    const QByteArray file = "\xd6\xd0.txt";
    const QByteArray neighbour = "\xd6\xd1.txt";
    QVERIFY(TestFiles::MakeFolderNamed(root, folder));
    QVERIFY(TestFiles::WriteNamed(root, folder + '/' + file, "one"));
    QVERIFY(TestFiles::WriteNamed(root, folder + '/' + neighbour, "two!"));
    FtpTestServer::Options options = Options();
    options.ByteNames = true;
    ApplyListing(options, listing);
    QVERIFY(StartServer(options));
    FtpClient client;
    QVERIFY(ConnectClient(client));

    QList<FtpFindRecord> records;
    QVERIFY(client.FindFiles(QStringLiteral("/"), &records));
    // The bytes are not valid UTF-8: 0xCE announces a second byte between 0x80 and 0xBF, and 0xC4
    // is not one. The name is therefore shown escaped, NameEscaped says so, and RawName keeps the
    // bytes as the server sent them.
    const FtpFindRecord* listedFolder = FindRecord(records, QStringLiteral("%CE%C4"));
    QVERIFY(listedFolder);
    QCOMPARE(listedFolder->RawName, folder);
    QVERIFY(listedFolder->NameEscaped);

    // Built from the raw bytes and not from the shown name, which does not exist on the server.
    // The path is copied out before the next FindFiles() refills records and leaves listedFolder
    // pointing at nothing.
    const QByteArray folderPath = "/" + listedFolder->RawName;
    const FtpResult listed = client.FindFiles(folderPath, &records);
    QVERIFY2(listed, qPrintable(listed.Text()));
    QCOMPARE(SortedNames(records), (QStringList {QStringLiteral("%D6%D0.txt"), QStringLiteral("%D6%D1.txt")}));
    const FtpFindRecord* listedFile = FindRecord(records, QStringLiteral("%D6%D0.txt"));
    QVERIFY(listedFile);
    const QByteArray filePath = folderPath + '/' + listedFile->RawName;

    const FtpResult opened = client.OpenFileForReading(filePath);
    QVERIFY2(opened, qPrintable(opened.Text()));
    QByteArray data;
    QVERIFY(ReadToEnd(client, &data));
    QCOMPARE(data, QByteArray("one"));
    QDateTime modified;
    const FtpResult asked = client.ModificationTime(filePath, &modified);
    QVERIFY2(asked, qPrintable(asked.Text()));
    QVERIFY(client.FindFiles(filePath, &records));
    // Listing the single file by its bytes gives that file and not its neighbour: the size of 3 is
    // the length of "one".
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].RawName, file);
    QCOMPARE(records[0].Size, 3);
}

void FtpClientTest::gbkNamesDecodeWithTheGbkCodePage()
{
    FtpTestServer::Options options = Options();
    QStringEncoder gbk("GBK");
    options.CannedListings.insert(QStringLiteral("/docs"),
        "-rw-r--r--   1 user     users         10 Jan 01  2020 " + QByteArray(gbk(QStringLiteral("备份.zip"))) + "\r\n");
    QVERIFY(StartServer(options));
    FtpClient client;
    // Set before connecting, as the login is where the client decides whether to ask the server
    // for UTF-8.
    client.SetCodePage("GBK");
    QVERIFY(ConnectClient(client));
    QList<FtpFindRecord> records;
    QVERIFY(client.FindFiles(QStringLiteral("/docs"), &records));
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].Name, QStringLiteral("备份.zip"));
    // No "OPTS UTF8 ON" for a server whose names are GBK.
    QVERIFY(Server->ReceivedCommands().filter(QStringLiteral("OPTS")).isEmpty());
}

void FtpClientTest::createDirectoryReportsTheServersAnswer()
{
    QVERIFY(StartServer(Options()));
    FtpClient client;
    QVERIFY(ConnectClient(client));
    QVERIFY(client.CreateDirectory(QStringLiteral("/new")));
    QVERIFY(QFileInfo(Root->filePath(QStringLiteral("new"))).isDir());
    // The second attempt fails because the folder is there by now. The refusal reaches the caller
    // instead of being passed off as success.
    QCOMPARE(client.CreateDirectory(QStringLiteral("/new")).Error, FtpError::CommandRefused);
    QVERIFY(client.IsConnected());
}

// The first row's code is the 504 set in the options for refused commands; the others get the
// server's own 550 for the file system's answer.
void FtpClientTest::refusedCallAnswersWithTheServersCodeAndLine_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("code");
    QTest::newRow("a command") << "command" << 504;
    QTest::newRow("a folder that exists") << "folder" << 550;
    QTest::newRow("the time of a missing file") << "time" << 550;
    QTest::newRow("reading a missing file") << "read" << 550;
}

// The refusal comes back with the call that was refused, whatever the
// client does after it.
void FtpClientTest::refusedCallAnswersWithTheServersCodeAndLine()
{
    QFETCH(QString, call);
    QFETCH(int, code);
    FtpTestServer::Options options = Options();
    options.RefusedCommands = {u"SITE"_s};
    options.RefusalCode = 504;
    QVERIFY(StartServer(options));
    FtpClient client;
    QVERIFY(ConnectClient(client));
    FtpResult refused;
    QDateTime time;
    if (call == u"command"_s)
        refused = client.Command(u"SITE IDLE 60"_s);
    else if (call == u"folder"_s)
        refused = client.CreateDirectory(u"/docs"_s);
    else if (call == u"time"_s)
        refused = client.ModificationTime(u"/missing.txt"_s, &time);
    else
        refused = client.OpenFileForReading(u"/missing.txt"_s);
    QList<FtpFindRecord> records;
    // A successful call between the refusal and the checks. The code and line must be held by the
    // returned FtpResult itself; read from the client's latest reply, they would now be those of
    // the listing.
    QVERIFY(client.FindFiles(u"/"_s, &records));

    QCOMPARE(refused.Error, FtpError::CommandRefused);
    QCOMPARE(refused.ReplyCode, code);
    // Detail is the server's line with its code in front, and Text() puts the client's wording
    // before it.
    QVERIFY2(refused.Detail.startsWith(QString::number(code) + u' '), qPrintable(refused.Detail));
    QVERIFY2(refused.Text().startsWith(u"服务器拒绝了请求：%1 "_s.arg(code)), qPrintable(refused.Text()));
    QVERIFY(client.IsConnected());
}

// In each row the second server refuses just the fallback that worked on the first, so a client
// that kept to what it had learnt would fail. secondNeeds is the command the first one refused and
// the second must be sent.
void FtpClientTest::reconnectForgetsWhatTheLastServerRefused_data()
{
    QTest::addColumn<bool>("passive");
    QTest::addColumn<QStringList>("firstRefuses");
    QTest::addColumn<QStringList>("secondRefuses");
    QTest::addColumn<QString>("secondNeeds");
    QTest::newRow("EPSV, then PASV") << true << QStringList {u"EPSV"_s} << QStringList {u"PASV"_s} << u"EPSV"_s;
    QTest::newRow("EPRT, then PORT") << false << QStringList {u"EPRT"_s} << QStringList {u"PORT"_s} << u"EPRT"_s;
    QTest::newRow("MLSD, then LIST") << true << QStringList {u"MLSD"_s} << QStringList {u"LIST"_s} << u"MLSD"_s;
}

// A fallback one server needed is no rule for the next: the second server
// takes only what the first refused.
void FtpClientTest::reconnectForgetsWhatTheLastServerRefused()
{
    QFETCH(bool, passive);
    QFETCH(QStringList, firstRefuses);
    QFETCH(QStringList, secondRefuses);
    QFETCH(QString, secondNeeds);
    FtpTestServer::Options options = Options();
    options.RefusedCommands = firstRefuses;
    QVERIFY(StartServer(options));
    FtpClient client;
    QVERIFY(ConnectClient(client, passive));
    QList<FtpFindRecord> records;
    const FtpResult learnt = client.FindFiles(u"/"_s, &records);
    QVERIFY2(learnt, qPrintable(learnt.Text()));
    // The first server's refusal was met once and the listing still succeeded, so the client did
    // fall back and had something to forget. This is checked now because the next StartServer()
    // discards the log.
    QVERIFY(CommandLines(Server->ReceivedCommands()).filter(firstRefuses.first()).size() == 1);

    options.RefusedCommands = secondRefuses;
    QVERIFY(StartServer(options));
    // The same client object connects again without being closed first; its learnt state has to be
    // cleared by Connect().
    QVERIFY(ConnectClient(client, passive));
    const FtpResult listed = client.FindFiles(u"/"_s, &records);
    QVERIFY2(listed, qPrintable(listed.Text()));
    QVERIFY(FindRecord(records, u"a.txt"_s));
    QVERIFY(!CommandLines(Server->ReceivedCommands()).filter(secondNeeds).isEmpty());
}

// The end of the last connection's download is not the end of a transfer on this one.
void FtpClientTest::reconnectLeavesNoFinishedTransferBehind()
{
    QVERIFY(StartServer(Options()));
    FtpClient client;
    QVERIFY(ConnectClient(client));
    QVERIFY(client.OpenFileForReading(u"/a.txt"_s));
    QByteArray data;
    QVERIFY(ReadToEnd(client, &data));
    // Connects while the last connection is still open and its download has been read to the end.
    QVERIFY(ConnectClient(client));
    char buffer[64];
    qint64 count = 0;
    // Nothing is open on the new connection, so reading is an error. Success with a count of 0
    // would look like the end of a file that was not opened here.
    QCOMPARE(client.ReadFile(buffer, sizeof buffer, &count).Error, FtpError::NotConnected);
    QCOMPARE(count, 0);
}

// An earlier refusal on the connection is not the upload's.
void FtpClientTest::closingWithNothingOpenTellsHowTheTransferEnded()
{
    QVERIFY(StartServer(Options()));
    FtpClient client;
    QVERIFY(ConnectClient(client));
    // The folder exists, so this leaves a refusal behind that the later CloseFile() calls must not
    // report.
    QVERIFY(!client.CreateDirectory(u"/docs"_s));
    QVERIFY(client.OpenFileForWriting(u"/up.bin"_s));
    QVERIFY(client.WriteFile("12345", 5));
    QVERIFY(client.CloseFile());
    // Closing again with nothing open repeats how the last transfer ended, here a success. A
    // caller that closes twice on its way out gets the same answer both times.
    QVERIFY(client.CloseFile());

    QCOMPARE(client.OpenFileForReading(u"/missing.txt"_s).Error, FtpError::CommandRefused);
    // The open was refused, so there is nothing to close, yet the result is that refusal with its
    // 550 and not the earlier upload's success.
    const FtpResult closed = client.CloseFile();
    QCOMPARE(closed.Error, FtpError::CommandRefused);
    QCOMPARE(closed.ReplyCode, 550);
}

// Supplies main() with a QCoreApplication, so the tests run without a display. The moc output is
// included below because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(FtpClientTest)
#include "tst_FtpClient.moc"
