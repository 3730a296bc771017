/*
 * Drives the test FTP server over plain sockets and checks its answers, both in ordinary sessions
 * and with the faults that its options switch on. Before each test init lays out a fresh root
 * folder. A typical test fills Options, starts a server of its own, logs in on a control socket
 * and goes on with Command, Download or Upload. Replies have to be read strictly in order, since
 * one left unread would be taken for the answer to the next command.
 */
#include "support/FtpTestServer.h"
#include "support/TestFiles.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// Limit in milliseconds on waiting for something that should happen. ReadReply and ReadData spread
// it over the whole reply or transfer, not over each piece that arrives.
constexpr int WaitMs = 5000;
// How long a test watches for data that must not come.
constexpr int QuietMs = 300;

// One whole reply, multi-line ones included; what came when the connection
// closed or the wait ran out otherwise.
QByteArray ReadReply(QTcpSocket& control)
{
    QByteArray reply;
    QByteArray endMark;
    const QDeadlineTimer deadline(WaitMs);
    for (;;) {
        while (control.canReadLine()) {
            const QByteArray line = control.readLine();
            reply += line;
            // The first line decides. "220 Ready" is complete at once, while "211-Features" opens
            // a reply that lasts until a line starts with "211 ". The size check keeps line[3] in
            // range for very short lines.
            if (endMark.isEmpty()) {
                if (line.size() < 4 || line[3] != '-')
                    return reply;
                endMark = line.left(3) + ' ';
            } else if (line.startsWith(endMark)) {
                return reply;
            }
        }
        // Buffered lines are used up before this wait, because waitForReadyRead reports only new
        // data. The final readAll also picks up a last line that has no line feed, which
        // canReadLine does not announce.
        if (deadline.hasExpired() || !control.waitForReadyRead(int(deadline.remainingTime())))
            return reply + control.readAll();
    }
}

// Sends one command and returns the one reply that follows. For a transfer that is just the 1xx
// reply; the closing one needs a ReadReply of its own.
QByteArray Command(QTcpSocket& control, const QByteArray& line)
{
    control.write(line + "\r\n");
    return ReadReply(control);
}

bool Connect(QTcpSocket& control, const FtpTestServer& server)
{
    control.connectToHost(server.Host(), server.Port());
    return control.waitForConnected(WaitMs);
}

// Connects and reads the greeting; empty when it fails.
QByteArray Greet(QTcpSocket& control, const FtpTestServer& server)
{
    return Connect(control, server) ? ReadReply(control) : QByteArray();
}

// Each step is sent only if the one before got its code: 220 for the greeting, 331 for USER, 230
// for PASS.
bool Login(QTcpSocket& control, const FtpTestServer& server)
{
    return Greet(control, server).startsWith("220")
        && Command(control, "USER " + server.User().toUtf8()).startsWith("331")
        && Command(control, "PASS " + server.Password().toUtf8()).startsWith("230");
}

// The port of a 227 reply's "h1,h2,h3,h4,p1,p2"; *host gets its address.
quint16 PassivePort(const QByteArray& reply, QString* host = nullptr)
{
    static const QRegularExpression numbers(QStringLiteral("(\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)"));
    const QRegularExpressionMatch match = numbers.match(QString::fromLatin1(reply));
    // Zero stands for "no port", and *host is left untouched then.
    if (!reply.startsWith("227") || !match.hasMatch())
        return 0;
    if (host)
        *host = QStringList{match.captured(1), match.captured(2), match.captured(3), match.captured(4)}.join(QLatin1Char('.'));
    // The port comes as two numbers, the high byte first: "195,80" gives 195 * 256 + 80 = 50000.
    return quint16(match.captured(5).toUInt() * 256 + match.captured(6).toUInt());
}

// The port of a 229 reply's "(|||port|)".
quint16 ExtendedPassivePort(const QByteArray& reply)
{
    static const QRegularExpression port(QStringLiteral("\\(\\|\\|\\|(\\d+)\\|\\)"));
    const QRegularExpressionMatch match = port.match(QString::fromLatin1(reply));
    // "229 Entering Extended Passive Mode (|||50000|)" gives 50000, and a refusal gives 0. The
    // reply carries no address, so the caller has to know the host.
    return reply.startsWith("229") && match.hasMatch() ? quint16(match.captured(1).toUInt()) : 0;
}

// Opens a passive data connection to the control connection's peer, as a correct client does.
bool OpenData(QTcpSocket& control, QTcpSocket& data, bool extended = false)
{
    const quint16 port = extended ? ExtendedPassivePort(Command(control, "EPSV")) : PassivePort(Command(control, "PASV"));
    if (port == 0)
        return false;
    // The address in a 227 reply is not used, because a server with a PasvAddress set names one
    // where it does not listen.
    data.connectToHost(control.peerAddress(), port);
    return data.waitForConnected(WaitMs);
}

// Reads until the peer closes the connection or count bytes arrived.
QByteArray ReadData(QTcpSocket& data, qint64 count = -1)
{
    QByteArray bytes;
    const QDeadlineTimer deadline(WaitMs);
    for (;;) {
        bytes += data.readAll();
        // A count of -1 reads until the close or the time limit. With a count the result can be
        // longer, as readAll takes whatever has arrived, so comparing its size for equality also
        // shows that nothing extra had come.
        if ((count >= 0 && bytes.size() >= count) || deadline.hasExpired()
            || !data.waitForReadyRead(int(deadline.remainingTime())))
            return bytes + data.readAll();
    }
}

bool StaysQuiet(QTcpSocket& socket)
{
    // waitForReadyRead is false after a quiet wait but also when the peer closes, hence the check
    // of the state. It does not report bytes that were buffered before the call either, hence
    // bytesAvailable.
    return !socket.waitForReadyRead(QuietMs) && socket.bytesAvailable() == 0
        && socket.state() == QAbstractSocket::ConnectedState;
}

bool ClosedByPeer(QTcpSocket& socket)
{
    // waitForDisconnected returns false on a socket that is already unconnected, so the state is
    // asked first.
    return socket.state() == QAbstractSocket::UnconnectedState || socket.waitForDisconnected(WaitMs);
}

// What came of one transfer. The empty fields tell how far it got: everything is empty when the
// data connection failed, and only Reply is set when the command was refused.
struct Transfer {
    QByteArray Reply; // the first reply to the command
    QByteArray FinalReply; // after the data connection closed
    QByteArray Data;
};

// A download (RETR, LIST) over a fresh passive data connection.
Transfer Download(QTcpSocket& control, const QByteArray& command, bool extended = false)
{
    Transfer transfer;
    QTcpSocket data;
    // The passive port has to be asked for and connected before the transfer command, which then
    // uses that data connection.
    if (!OpenData(control, data, extended))
        return transfer;
    transfer.Reply = Command(control, command);
    // A refusal such as 550 is not followed by a closing reply, and waiting for one would cost the
    // full WaitMs. After a 1xx reply the data is read to its end first, then the closing reply.
    if (transfer.Reply.startsWith('1')) {
        transfer.Data = ReadData(data);
        transfer.FinalReply = ReadReply(control);
    }
    return transfer;
}

// The counterpart of Download for STOR. Closing the data connection is what marks the end of the
// file, so the closing reply is read only after that.
Transfer Upload(QTcpSocket& control, const QByteArray& command, const QByteArray& payload)
{
    Transfer transfer;
    QTcpSocket data;
    if (!OpenData(control, data))
        return transfer;
    transfer.Reply = Command(control, command);
    if (transfer.Reply.startsWith('1')) {
        data.write(payload);
        // write only queues the payload, and with no event loop running it is waitForBytesWritten
        // that sends it. The loop also ends when the server closes early, as broken uploads make
        // it do, because the wait then fails.
        while (data.bytesToWrite() > 0 && data.waitForBytesWritten(WaitMs)) {
        }
        data.disconnectFromHost();
        // The disconnect may have completed at once when nothing was left to send, and waiting on
        // an unconnected socket only fails.
        if (data.state() != QAbstractSocket::UnconnectedState)
            data.waitForDisconnected(WaitMs);
        transfer.FinalReply = ReadReply(control);
    }
    return transfer;
}

QByteArray CodeOf(const QByteArray& reply)
{
    return reply.left(3);
}

} // namespace

// Qt Test runs the private slots as tests. A slot with the suffix _data supplies rows to the slot
// of the same name without it, which then runs once for each row. init runs before every such row,
// so rows do not see each other's files.
class FtpTestServerTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void loginListAndRetrieveInPassiveMode();
    void loginAcceptsOnlyTheConfiguredAccounts_data();
    void loginAcceptsOnlyTheConfiguredAccounts();
    void listingShowsLocalTimeNotGmt();
    void ipv6ServerListensOnLoopbackSix();
    void commandLogNumbersConnectionsAndMasksThePassword();
    void cannedListingReplacesTheRealOne_data();
    void cannedListingReplacesTheRealOne();
    void refusedCommandsGetTheChosenCode_data();
    void refusedCommandsGetTheChosenCode();
    void pasvReplyNamesTheConfiguredAddressWhileListeningOnTheRealOne();
    void brokenDownloadsCloseAfterTheGivenBytes_data();
    void brokenDownloadsCloseAfterTheGivenBytes();
    void brokenUploadsCloseAfterTheGivenBytes();
    void stalledTransferKeepsItsConnectionWithoutBlockingOthers_data();
    void stalledTransferKeepsItsConnectionWithoutBlockingOthers();
    void silentCommandsGetNoReply();
    void droppedCommandClosesTheControlConnection_data();
    void droppedCommandClosesTheControlConnection();
    void garbageTakesThePlaceOfTheReply_data();
    void garbageTakesThePlaceOfTheReply();
    void loginLimitRefusesLaterConnections_data();
    void loginLimitRefusesLaterConnections();
    void failedRetrsAreAnswered550ThenServed();
    void startFailsWithTheServersReason_data();
    void startFailsWithTheServersReason();
    void serverEndsOnEndOfInputAndOnSigterm_data();
    void serverEndsOnEndOfInputAndOnSigterm();
    void twoServersRunSideBySide();

private:
    FtpTestServer::Options BasicOptions() const;

    // Assigning a new folder in init deletes the previous one together with its files.
    std::unique_ptr<QTemporaryDir> Root;
    // The contents of both big.bin and big.zip, kept for comparing with what a download brings.
    QByteArray BigFile;
};

void FtpTestServerTest::init()
{
    Root = std::make_unique<QTemporaryDir>();
    QVERIFY(Root->isValid());
    // 300,000 bytes lie far beyond the 1000 after which the fault tests cut or stall a file, so a
    // partial transfer cannot pass for a whole one.
    BigFile = TestFiles::Pattern(300'000);
    QVERIFY(TestFiles::Write(Root->filePath(QStringLiteral("a.txt")), "alpha"));
    QVERIFY(TestFiles::Write(Root->filePath(QStringLiteral("big.bin")), BigFile));
    // The same bytes under another suffix, so that in the suffix test only the name can make the
    // difference between the two files.
    QVERIFY(TestFiles::Write(Root->filePath(QStringLiteral("big.zip")), BigFile));
    QVERIFY(QDir(Root->path()).mkdir(QStringLiteral("sub")));
}

FtpTestServer::Options FtpTestServerTest::BasicOptions() const
{
    FtpTestServer::Options options;
    options.Root = Root->path();
    return options;
}

void FtpTestServerTest::loginListAndRetrieveInPassiveMode()
{
    FtpTestServer server;
    QVERIFY2(server.Start(BasicOptions()), qPrintable(server.ErrorText()));
    QCOMPARE(server.Host(), QStringLiteral("127.0.0.1"));
    QTcpSocket control;
    QVERIFY(Login(control, server));
    QVERIFY(Command(control, "TYPE I").startsWith("200"));

    const Transfer listing = Download(control, "LIST");
    QVERIFY2(listing.Reply.startsWith('1'), listing.Reply.constData());
    QCOMPARE(CodeOf(listing.FinalReply), QByteArray("226"));
    // The space before the name and the CRLF after it make sure that a.txt is the whole last field
    // of a line, not the tail of a longer name.
    QVERIFY(listing.Data.contains(" a.txt\r\n"));
    QVERIFY(listing.Data.contains(" 300000 "));
    QVERIFY(listing.Data.contains(" sub\r\n"));

    const Transfer file = Download(control, "RETR big.bin");
    QCOMPARE(CodeOf(file.FinalReply), QByteArray("226"));
    QCOMPARE(file.Data, BigFile);
}

void FtpTestServerTest::loginAcceptsOnlyTheConfiguredAccounts_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("anonymous");
    QTest::addColumn<QByteArray>("sentUser");
    QTest::addColumn<QByteArray>("sentPassword");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("default account") << "tester" << "secret" << false << QByteArray("tester") << QByteArray("secret") << QByteArray("230");
    // The space in this password checks that the whole rest of the PASS line is taken as the
    // password.
    QTest::newRow("chosen account") << "alice" << "p w" << false << QByteArray("alice") << QByteArray("p w") << QByteArray("230");
    QTest::newRow("wrong password") << "tester" << "secret" << false << QByteArray("tester") << QByteArray("guess") << QByteArray("530");
    QTest::newRow("anonymous refused") << "tester" << "secret" << false << QByteArray("anonymous") << QByteArray("a@b") << QByteArray("530");
    QTest::newRow("anonymous allowed") << "tester" << "secret" << true << QByteArray("anonymous") << QByteArray("a@b") << QByteArray("230");
}

void FtpTestServerTest::loginAcceptsOnlyTheConfiguredAccounts()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, anonymous);
    QFETCH(QByteArray, sentUser);
    QFETCH(QByteArray, sentPassword);
    QFETCH(QByteArray, expected);
    FtpTestServer::Options options = BasicOptions();
    options.User = user;
    options.Password = password;
    options.Anonymous = anonymous;
    FtpTestServer server;
    QVERIFY2(server.Start(options), qPrintable(server.ErrorText()));
    QCOMPARE(server.User(), user);
    QCOMPARE(server.Password(), password);
    QTcpSocket control;
    QVERIFY(Greet(control, server).startsWith("220"));
    // USER is answered with 331 in every row, even for the refused anonymous login; the decision
    // comes only with PASS.
    QVERIFY(Command(control, "USER " + sentUser).startsWith("331"));
    QCOMPARE(CodeOf(Command(control, "PASS " + sentPassword)), expected);
}

void FtpTestServerTest::listingShowsLocalTimeNotGmt()
{
    // A zone of its own (UTC+5:30) for the server, so local and GMT times differ on any machine.
    const QDateTime modified = QDateTime::currentDateTimeUtc().addSecs(-3600);
    // The file is dated one hour back because ls-style listings show a clock time for recent files
    // but the year for old ones, and the comparison below needs the clock time.
    QFile file(Root->filePath(QStringLiteral("a.txt")));
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();

    // The value and whether it was set are kept apart, since qgetenv returns an empty array both
    // for an empty variable and for an unset one.
    const QByteArray oldZone = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    // POSIX zone offsets count westwards, so "XYZ-5:30" lies east of Greenwich: 12:00 GMT is 17:30
    // there. It has to be set before Start for the server to take it over.
    qputenv("TZ", "XYZ-5:30");
    FtpTestServer server;
    const bool started = server.Start(BasicOptions());
    if (hadZone)
        qputenv("TZ", oldZone);
    else
        qunsetenv("TZ");
    // Checked only after TZ is restored, because a failing QVERIFY2 leaves the function and the
    // changed zone would stay for the tests that follow.
    QVERIFY2(started, qPrintable(server.ErrorText()));

    QTcpSocket control;
    QVERIFY(Login(control, server));
    const QByteArray listing = Download(control, "LIST a.txt").Data;
    const QString format = QStringLiteral("MMM dd HH:mm");
    // 5 * 3600 + 1800 is 19,800 seconds, the zone's offset. A file changed on May 01 at 12:00 GMT
    // has to show "May 01 17:30" and must not show "May 01 12:00". The C locale keeps the month
    // names English.
    const QByteArray local = QLocale::c().toString(modified.toOffsetFromUtc(5 * 3600 + 1800), format).toLatin1();
    const QByteArray gmt = QLocale::c().toString(modified, format).toLatin1();
    QVERIFY2(listing.contains(local), listing.constData());
    QVERIFY(!listing.contains(gmt));
}

void FtpTestServerTest::ipv6ServerListensOnLoopbackSix()
{
    FtpTestServer::Options options = BasicOptions();
    options.Ipv6 = true;
    FtpTestServer server;
    QVERIFY2(server.Start(options), qPrintable(server.ErrorText()));
    QCOMPARE(server.Host(), QStringLiteral("::1"));
    QTcpSocket control;
    QVERIFY(Login(control, server));
    QCOMPARE(control.peerAddress(), QHostAddress(QHostAddress::LocalHostIPv6));
    // The last argument selects EPSV, since a 227 reply has room for an IPv4 address only.
    const Transfer listing = Download(control, "LIST", true);
    QCOMPARE(CodeOf(listing.FinalReply), QByteArray("226"));
    QVERIFY(listing.Data.contains(" a.txt\r\n"));
}

void FtpTestServerTest::commandLogNumbersConnectionsAndMasksThePassword()
{
    FtpTestServer server;
    QVERIFY2(server.Start(BasicOptions()), qPrintable(server.ErrorText()));
    {
        // This connection has ended before the second one begins, and the log still numbers the
        // second one 2 instead of using 1 again.
        QTcpSocket first;
        QVERIFY(Login(first, server));
        QVERIFY(Command(first, "TYPE I").startsWith("200"));
        QVERIFY(Command(first, "REST 1000").startsWith("350"));
        QVERIFY(Command(first, "QUIT").startsWith("221"));
    }
    QTcpSocket second;
    QVERIFY(Login(second, server));
    // A PASS after the login is out of order and gets 503, but it is logged all the same. Its
    // spaces check that the mask covers the whole argument and not just the first word.
    QVERIFY(Command(second, "PASS with spaces").startsWith("503"));
    const QStringList expected{
        QStringLiteral("1 USER tester"), QStringLiteral("1 PASS ****"), QStringLiteral("1 TYPE I"), QStringLiteral("1 REST 1000"),
        QStringLiteral("1 QUIT"), QStringLiteral("2 USER tester"), QStringLiteral("2 PASS ****"),
        QStringLiteral("2 PASS ****"),
    };
    QCOMPARE(server.ReceivedCommands(), expected);
}

void FtpTestServerTest::cannedListingReplacesTheRealOne_data()
{
    // cannedPath is the key of the canned listing, directory is where CWD goes first, and argument
    // follows LIST directly, so it brings its own leading space.
    QTest::addColumn<QString>("cannedPath");
    QTest::addColumn<QByteArray>("directory");
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<bool>("canned");
    QTest::newRow("root, no argument") << "/" << QByteArray("/") << QByteArray() << true;
    QTest::newRow("absolute path") << "/sub" << QByteArray("/") << QByteArray(" /sub") << true;
    // "sub" is resolved against the current directory "/", which gives the key "/sub".
    QTest::newRow("relative path") << "/sub" << QByteArray("/") << QByteArray(" sub") << true;
    QTest::newRow("current directory") << "/sub" << QByteArray("/sub") << QByteArray() << true;
    QTest::newRow("key with a trailing slash") << "/sub/" << QByteArray("/") << QByteArray(" /sub") << true;
    // LIST without an argument in "/" asks for "/", which the key "/sub" does not cover, so the
    // real folder with a.txt has to appear.
    QTest::newRow("other path listed for real") << "/sub" << QByteArray("/") << QByteArray() << false;
}

void FtpTestServerTest::cannedListingReplacesTheRealOne()
{
    QFETCH(QString, cannedPath);
    QFETCH(QByteArray, directory);
    QFETCH(QByteArray, argument);
    QFETCH(bool, canned);
    // GBK "你好.txt", a NUL and a bare line feed: bytes no real listing of ours holds.
    const QByteArray raw("-rw-r--r--   1 user     group        5 Jan 01 12:00 \xc4\xe3\xba\xc3.txt\r\n\x00\n", 62);
    FtpTestServer::Options options = BasicOptions();
    options.CannedListings.insert(cannedPath, raw);
    FtpTestServer server;
    QVERIFY2(server.Start(options), qPrintable(server.ErrorText()));
    QTcpSocket control;
    QVERIFY(Login(control, server));
    QVERIFY(Command(control, "CWD " + directory).startsWith("250"));
    const Transfer listing = Download(control, "LIST" + argument);
    QVERIFY2(listing.Reply.startsWith('1'), listing.Reply.constData());
    QCOMPARE(CodeOf(listing.FinalReply), QByteArray("226"));
    if (canned)
        QCOMPARE(listing.Data, raw);
    else
        QVERIFY(listing.Data.contains(" a.txt\r\n"));
}

void FtpTestServerTest::refusedCommandsGetTheChosenCode_data()
{
    QTest::addColumn<int>("code");
    QTest::newRow("default code") << FtpTestServer::DefaultRefusalCode;
    QTest::newRow("chosen code") << 500;
}

void FtpTestServerTest::refusedCommandsGetTheChosenCode()
{
    QFETCH(int, code);
    FtpTestServer::Options options = BasicOptions();
    // The lower-case "pasv" checks that names in this list match the command whatever their case.
    options.RefusedCommands = QStringList{QStringLiteral("EPSV"), QStringLiteral("pasv"), QStringLiteral("SIZE")};
    options.RefusalCode = code;
    FtpTestServer server;
    QVERIFY2(server.Start(options), qPrintable(server.ErrorText()));
    QTcpSocket control;
    QVERIFY(Login(control, server));
    const QByteArray refusal = QByteArray::number(code) + " Command not implemented.\r\n";
    QCOMPARE(Command(control, "EPSV"), refusal);
    QCOMPARE(Command(control, "PASV"), refusal);
    QCOMPARE(Command(control, "SIZE a.txt"), refusal);
    // A command that is not on the list is still served, so the refusals are not a general
    // failure.
    QCOMPARE(CodeOf(Command(control, "MDTM a.txt")), QByteArray("213"));
}

void FtpTestServerTest::pasvReplyNamesTheConfiguredAddressWhileListeningOnTheRealOne()
{
    FtpTestServer::Options options = BasicOptions();
    options.PasvAddress = QStringLiteral("127.0.0.2");
    FtpTestServer server;
    QVERIFY2(server.Start(options), qPrintable(server.ErrorText()));
    QTcpSocket control;
    QVERIFY(Login(control, server));
    QString named;
    const quint16 port = PassivePort(Command(control, "PASV"), &named);
    QVERIFY(port != 0);
    QCOMPARE(named, QStringLiteral("127.0.0.2"));

    QTcpSocket naive;
    naive.connectToHost(named, port);
    QVERIFY(!naive.waitForConnected(WaitMs));

    QTcpSocket data;
    // The same port on the control connection's peer does work, so only the address in the reply
    // was misleading.
    data.connectToHost(control.peerAddress(), port);
    QVERIFY(data.waitForConnected(WaitMs));
    QVERIFY(Command(control, "RETR a.txt").startsWith('1'));
    QCOMPARE(ReadData(data), QByteArray("alpha"));
    QCOMPARE(CodeOf(ReadReply(control)), QByteArray("226"));
}

void FtpTestServerTest::brokenDownloadsCloseAfterTheGivenBytes_data()
{
    // The files are fetched one after the other over one control connection. sizes and finalCodes
    // give, at the same index, how many bytes each download brings and how it ends.
    QTest::addColumn<int>("times");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("dropControl");
    QTest::addColumn<QByteArrayList>("files");
    QTest::addColumn<QList<qint64>>("sizes");
    QTest::addColumn<QByteArrayList>("finalCodes"); // empty: the control connection closed
    const QByteArray bin("big.bin");
    const QByteArray zip("big.zip");
    // The first download uses up the single fault: 1000 bytes and 426, then the same file whole
    // with 226.
    QTest::newRow("first only") << 1 << QString() << false << QByteArrayList{bin, bin}
                                << QList<qint64>{1000, 300'000} << QByteArrayList{"426", "226"};
    QTest::newRow("every one") << FtpTestServer::Every << QString() << false << QByteArrayList{bin, zip}
                               << QList<qint64>{1000, 1000} << QByteArrayList{"426", "426"};
    // big.bin does not end in .zip, so it arrives whole although every matching download is to
    // break.
    QTest::newRow("suffix only") << FtpTestServer::Every << QStringLiteral(".zip") << false << QByteArrayList{bin, zip}
                                 << QList<qint64>{300'000, 1000} << QByteArrayList{"226", "426"};
    // With the control connection gone, ReadReply returns nothing, and the code of an empty reply
    // is empty too.
    QTest::newRow("control dropped") << 1 << QString() << true << QByteArrayList{bin}
                                     << QList<qint64>{1000} << QByteArrayList{""};
}

void FtpTestServerTest::brokenDownloadsCloseAfterTheGivenBytes()
{
    QFETCH(int, times);
    QFETCH(QString, suffix);
    QFETCH(bool, dropControl);
    QFETCH(QByteArrayList, files);
    QFETCH(QList<qint64>, sizes);
    QFETCH(QByteArrayList, finalCodes);
    FtpTestServer::BrokenDownload broken;
    broken.AfterBytes = 1000;
    broken.Times = times;
    broken.PathSuffix = suffix;
    broken.DropControl = dropControl;
    FtpTestServer::Options options = BasicOptions();
    options.BrokenDownloads = broken;
    FtpTestServer server;
    QVERIFY2(server.Start(options), qPrintable(server.ErrorText()));
    QTcpSocket control;
    QVERIFY(Login(control, server));
    QVERIFY(Command(control, "TYPE I").startsWith("200"));
    for (int i = 0; i < files.size(); ++i) {
        const Transfer transfer = Download(control, "RETR " + files[i]);
        QVERIFY2(transfer.Reply.startsWith('1'), transfer.Reply.constData());
        // left(1000) is the expected start of a cut file and left(300'000) is the whole file, so
        // one comparison covers both cases and also checks the bytes themselves.
        QCOMPARE(transfer.Data, BigFile.left(sizes[i]));
        QCOMPARE(CodeOf(transfer.FinalReply), finalCodes[i]);
    }
    // A broken transfer alone must leave the control connection usable, which NOOP proves.
    if (dropControl)
        QVERIFY(ClosedByPeer(control));
    else
        QVERIFY(Command(control, "NOOP").startsWith("200"));
}

void FtpTestServerTest::brokenUploadsCloseAfterTheGivenBytes()
{
    FtpTestServer::TransferFault broken;
    broken.AfterBytes = 1000;
    broken.Times = 1;
    FtpTestServer::Options options = BasicOptions();
    options.BrokenUploads = broken;
    FtpTestServer server;
    QVERIFY2(server.Start(options), qPrintable(server.ErrorText()));
    QTcpSocket control;
    QVERIFY(Login(control, server));
    QVERIFY(Command(control, "TYPE I").startsWith("200"));
    // 1 MiB is far more than the 1000 bytes the server takes, so it closes the connection long
    // before the payload is through.
    const QByteArray payload = TestFiles::Pattern(1 << 20);
    const QString stored = Root->filePath(QStringLiteral("up.bin"));

    const Transfer first = Upload(control, "STOR up.bin", payload);
    QVERIFY2(first.Reply.startsWith('1'), first.Reply.constData());
    QCOMPARE(CodeOf(first.FinalReply), QByteArray("426"));
    QFile firstFile(stored);
    QVERIFY(firstFile.open(QIODevice::ReadOnly));
    // What arrived before the break has to be in the file: exactly the first 1000 bytes, not more
    // and not fewer.
    QCOMPARE(firstFile.readAll(), payload.left(1000));

    // Times is 1, so this upload is served in full. It goes to the same name and has to replace
    // the 1000 bytes stored before, not add to them.
    const Transfer second = Upload(control, "STOR up.bin", payload);
    QCOMPARE(CodeOf(second.FinalReply), QByteArray("226"));
    QFile secondFile(stored);
    QVERIFY(secondFile.open(QIODevice::ReadOnly));
    QCOMPARE(secondFile.readAll(), payload);
}

void FtpTestServerTest::stalledTransferKeepsItsConnectionWithoutBlockingOthers_data()
{
    QTest::addColumn<bool>("listing");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<qint64>("afterBytes");
    QTest::newRow("download") << false << QByteArray("RETR big.bin") << qint64(1000);
    // The root holds four entries, so the listing is longer than 40 bytes and really stops in the
    // middle.
    QTest::newRow("listing") << true << QByteArray("LIST") << qint64(40);
}

void FtpTestServerTest::stalledTransferKeepsItsConnectionWithoutBlockingOthers()
{
    QFETCH(bool, listing);
    QFETCH(QByteArray, command);
    QFETCH(qint64, afterBytes);
    FtpTestServer::TransferFault stall;
    stall.AfterBytes = afterBytes;
    FtpTestServer::Options options = BasicOptions();
    (listing ? options.StalledListings : options.StalledDownloads) = stall;
    FtpTestServer server;
    QVERIFY2(server.Start(options), qPrintable(server.ErrorText()));
    QTcpSocket control;
    QVERIFY(Login(control, server));
    QVERIFY(Command(control, "TYPE I").startsWith("200"));
    QTcpSocket data;
    QVERIFY(OpenData(control, data));
    QVERIFY(Command(control, command).startsWith('1'));
    // The equal size shows that no byte past the limit had come, and the quiet wait then shows
    // that none follows while the connection stays open.
    QCOMPARE(ReadData(data, afterBytes).size(), afterBytes);
    QVERIFY(StaysQuiet(data));

    QTcpSocket other;
    // A second client can log in and get answers only if the stalled transfer does not hold up the
    // whole server.
    QVERIFY(Login(other, server));
    QVERIFY(Command(other, "PWD").startsWith("257"));

    // abort drops the data connection at once. The server has to notice this, report the transfer
    // as failed and go on taking commands.
    data.abort();
    QCOMPARE(CodeOf(ReadReply(control)), QByteArray("426"));
    QVERIFY(Command(control, "NOOP").startsWith("200"));
}

void FtpTestServerTest::silentCommandsGetNoReply()
{
    FtpTestServer::Options options = BasicOptions();
    options.SilentCommands = QStringList{QStringLiteral("noop")};
    FtpTestServer server;
    QVERIFY2(server.Start(options), qPrintable(server.ErrorText()));
    QTcpSocket control;
    QVERIFY(Login(control, server));
    // Written directly, because Command would wait for a reply that is not meant to come.
    control.write("NOOP\r\n");
    QVERIFY(StaysQuiet(control));
    // This also rules out a late answer to NOOP: it would come first and be read here in place of
    // the 257.
    QVERIFY(Command(control, "PWD").startsWith("257"));
}

void FtpTestServerTest::droppedCommandClosesTheControlConnection_data()
{
    // occurrence selects which PWD is dropped, and dropped is the index in commands at which the
    // test expects the connection to close.
    QTest::addColumn<int>("occurrence");
    QTest::addColumn<QByteArrayList>("commands"); // each on a connection of its own
    QTest::addColumn<int>("dropped");
    QTest::newRow("every occurrence") << FtpTestServer::Every << QByteArrayList{"NOOP", "PWD", "PWD"} << 1;
    // The PWD at index 0 is the first, NOOP does not count, and the PWD at index 2 is the second.
    // Each runs on its own connection, so a count kept per connection would never reach 2.
    QTest::newRow("second occurrence, across connections") << 2 << QByteArrayList{"PWD", "NOOP", "PWD", "PWD"} << 2;
}

void FtpTestServerTest::droppedCommandClosesTheControlConnection()
{
    QFETCH(int, occurrence);
    QFETCH(QByteArrayList, commands);
    QFETCH(int, dropped);
    FtpTestServer::DroppedCommand drop;
    drop.Command = QStringLiteral("PWD");
    drop.Occurrence = occurrence;
    FtpTestServer::Options options = BasicOptions();
    options.DroppedControl = drop;
    FtpTestServer server;
    QVERIFY2(server.Start(options), qPrintable(server.ErrorText()));
    for (int i = 0; i < commands.size(); ++i) {
        QTcpSocket control;
        QVERIFY(Login(control, server));
        const QByteArray reply = Command(control, commands[i]);
        if (i == dropped) {
            // ReadReply returns what it has as soon as the connection closes, which is nothing
            // here.
            QCOMPARE(reply, QByteArray());
            QVERIFY(ClosedByPeer(control));
            return;
        }
        QVERIFY(!reply.isEmpty());
    }
    QFAIL("no command was dropped");
}

void FtpTestServerTest::garbageTakesThePlaceOfTheReply_data()
{
    // An empty command puts the garbage in place of the greeting. once is sent first, then
    // repeated over and over until limit bytes have gone out in total.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("once");
    QTest::addColumn<QByteArray>("repeated");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray junk("\x00\xff\x01junk\r\n", 8);
    QTest::newRow("greeting line") << QString() << QByteArray("HELLO THERE\r\n") << QByteArray() << FtpTestServer::DefaultGarbageLimit
                                   << QByteArray("HELLO THERE\r\n");
    QTest::newRow("binary reply") << "PWD" << junk << QByteArray() << FtpTestServer::DefaultGarbageLimit << junk;
    QTest::newRow("endless greeting line") << QString() << QByteArray() << QByteArray("x") << qint64(1 << 20)
                                           << QByteArray(1 << 20, 'x');
    // The limit counts the first line as well: 11 bytes of "257-start" with its CRLF plus 5000
    // lines of 10 bytes make 50,011. No line starts with "257 ", so the reply never ends by the
    // rules of FTP.
    QTest::newRow("endless multi-line reply") << "PWD" << QByteArray("257-start\r\n") << QByteArray("257-more\r\n") << qint64(11 + 10 * 5000)
                                              << QByteArray("257-start\r\n") + QByteArray("257-more\r\n").repeated(5000);
}

void FtpTestServerTest::garbageTakesThePlaceOfTheReply()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, once);
    QFETCH(QByteArray, repeated);
    QFETCH(qint64, limit);
    QFETCH(QByteArray, expected);
    FtpTestServer::Garbage garbage;
    garbage.Command = command;
    garbage.Once = once;
    garbage.Repeated = repeated;
    garbage.Limit = limit;
    FtpTestServer::Options options = BasicOptions();
    options.SentGarbage = garbage;
    FtpTestServer server;
    QVERIFY2(server.Start(options), qPrintable(server.ErrorText()));
    QTcpSocket control;
    // When the greeting itself is replaced, Login would fail on it, so the test only connects. For
    // another command the login has to go normally first.
    if (command.isEmpty()) {
        QVERIFY(Connect(control, server));
    } else {
        QVERIFY(Login(control, server));
        control.write(command.toLatin1() + "\r\n");
    }
    // ReadReply is no use here, as garbage need not form lines or ever complete a reply, so the
    // bytes are counted instead.
    QCOMPARE(ReadData(control, expected.size()), expected);
    // Nothing more ever comes on that connection, not even for further commands.
    control.write("NOOP\r\n");
    QVERIFY(StaysQuiet(control));
}

void FtpTestServerTest::loginLimitRefusesLaterConnections_data()
{
    // With 0 the very first connection is one too many; with 2 the third one is.
    QTest::addColumn<int>("maxLogins");
    QTest::newRow("none") << 0;
    QTest::newRow("two") << 2;
}

void FtpTestServerTest::loginLimitRefusesLaterConnections()
{
    QFETCH(int, maxLogins);
    FtpTestServer::Options options = BasicOptions();
    options.MaxLogins = maxLogins;
    FtpTestServer server;
    QVERIFY2(server.Start(options), qPrintable(server.ErrorText()));
    // The sockets are held to the end so that the sessions keep their places. QTcpSocket can be
    // neither copied nor moved, hence the pointers.
    std::vector<std::unique_ptr<QTcpSocket>> sessions;
    for (int i = 0; i < maxLogins; ++i) {
        sessions.push_back(std::make_unique<QTcpSocket>());
        QVERIFY(Login(*sessions.back(), server));
    }
    QTcpSocket refused;
    // The refusal comes in place of the greeting, before the client has sent anything.
    QCOMPARE(Greet(refused, server), QByteArray("421 Too many connections.\r\n"));
    QVERIFY(ClosedByPeer(refused));
    // Turning a later client away must not disturb the sessions that are already logged in.
    for (const auto& session : sessions)
        QVERIFY(Command(*session, "PWD").startsWith("257"));
}

void FtpTestServerTest::failedRetrsAreAnswered550ThenServed()
{
    FtpTestServer::Options options = BasicOptions();
    options.FailedRetrs = 2;
    FtpTestServer server;
    QVERIFY2(server.Start(options), qPrintable(server.ErrorText()));
    QTcpSocket control;
    QVERIFY(Login(control, server));
    QCOMPARE(Download(control, "RETR a.txt").Reply, QByteArray("550 File unavailable.\r\n"));
    // The second failure is used up on another connection. The first connection then gets its
    // file, which shows that the count belongs to the server and not to a connection.
    QTcpSocket again;
    QVERIFY(Login(again, server));
    QCOMPARE(CodeOf(Download(again, "RETR a.txt").Reply), QByteArray("550"));
    const Transfer served = Download(control, "RETR a.txt");
    QCOMPARE(CodeOf(served.FinalReply), QByteArray("226"));
    QCOMPARE(served.Data, QByteArray("alpha"));
}

void FtpTestServerTest::startFailsWithTheServersReason_data()
{
    QTest::addColumn<bool>("missingRoot");
    QTest::addColumn<QString>("pasvAddress");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing root") << true << QString() << "no such directory";
    // Two different checks answer here: "localhost" does not parse as an address, while this one
    // and ::1 do parse but are not IPv4 loopback. ::1 is loopback, yet a 227 reply could not
    // express it.
    QTest::newRow("pasv address off loopback") << false << "192.168.1.1" << "not an IPv4 loopback address";
    QTest::newRow("pasv address IPv6") << false << "::1" << "not an IPv4 loopback address";
    QTest::newRow("pasv address not an address") << false << "localhost" << "not an IP address";
}

void FtpTestServerTest::startFailsWithTheServersReason()
{
    QFETCH(bool, missingRoot);
    QFETCH(QString, pasvAddress);
    QFETCH(QString, reason);
    FtpTestServer::Options options = BasicOptions();
    // init creates no entry of this name, so the path points to nothing.
    if (missingRoot)
        options.Root = Root->filePath(QStringLiteral("missing"));
    options.PasvAddress = pasvAddress;
    FtpTestServer server;
    QVERIFY(!server.Start(options));
    QVERIFY2(server.ErrorText().contains(reason), qPrintable(server.ErrorText()));
    // A failed start has to leave the port at 0, so that no caller takes it for a running server.
    QCOMPARE(server.Port(), quint16(0));
}

void FtpTestServerTest::serverEndsOnEndOfInputAndOnSigterm_data()
{
    QTest::addColumn<bool>("bySignal");
    QTest::newRow("end of input") << false;
    QTest::newRow("SIGTERM") << true;
}

void FtpTestServerTest::serverEndsOnEndOfInputAndOnSigterm()
{
    QFETCH(bool, bySignal);
    // The script is started without the FtpTestServer class, because the life of the process
    // itself is tested. Its configuration needs no more than the root here.
    const QString configPath = Root->filePath(QStringLiteral("config.json"));
    QVERIFY(TestFiles::Write(configPath, QJsonDocument(QJsonObject{{QStringLiteral("root"), Root->path()}}).toJson()));
    QProcess process;
    process.start(FtpTestServer::Interpreter(), {QStringLiteral("-I"), FtpTestServer::ScriptPath(), configPath});
    QVERIFY(process.waitForStarted(WaitMs));
    // Waiting for the READY line makes sure the server is up before it is told to end; otherwise a
    // failed start could pass for a proper shutdown.
    QVERIFY(process.waitForReadyRead(WaitMs));
    QVERIFY(process.readLine().startsWith("READY "));
    QCOMPARE(process.state(), QProcess::Running);

    // On Unix terminate sends SIGTERM, while closeWriteChannel closes the script's standard input,
    // which it sees as end of input.
    if (bySignal)
        process.terminate();
    else
        process.closeWriteChannel();
    QVERIFY(process.waitForFinished(WaitMs));
    // SIGTERM keeps its default action, which ends the process without an exit code.
    QCOMPARE(process.exitStatus(), bySignal ? QProcess::CrashExit : QProcess::NormalExit);
    // exitCode is meaningful only after a normal exit, so the SIGTERM row does not look at it.
    if (!bySignal)
        QCOMPARE(process.exitCode(), 0);
}

void FtpTestServerTest::twoServersRunSideBySide()
{
    QTemporaryDir otherRoot;
    QVERIFY(TestFiles::Write(otherRoot.filePath(QStringLiteral("other.txt")), "other"));
    FtpTestServer::Options otherOptions = BasicOptions();
    otherOptions.Root = otherRoot.path();
    FtpTestServer first;
    FtpTestServer second;
    QVERIFY2(first.Start(BasicOptions()), qPrintable(first.ErrorText()));
    // The first server is still running at this point, so the second has to find another port.
    QVERIFY2(second.Start(otherOptions), qPrintable(second.ErrorText()));
    QVERIFY(first.Port() != second.Port());

    QTcpSocket toFirst;
    QTcpSocket toSecond;
    QVERIFY(Login(toFirst, first));
    QVERIFY(Login(toSecond, second));
    QCOMPARE(Download(toSecond, "RETR other.txt").Data, QByteArray("other"));
    QCOMPARE(Download(toFirst, "RETR a.txt").Data, QByteArray("alpha"));
    // other.txt exists only in the second root, so the 550 shows that each server serves its own
    // folder.
    QCOMPARE(CodeOf(Download(toFirst, "RETR other.txt").Reply), QByteArray("550"));
}

// Supplies a main with a QCoreApplication and no GUI. The .moc include below belongs to it,
// because a Q_OBJECT class defined in a .cpp needs its generated code in the same file.
QTEST_GUILESS_MAIN(FtpTestServerTest)
#include "tst_FtpTestServer.moc"
