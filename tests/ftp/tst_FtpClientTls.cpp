/*
 * Drives FtpClient against a local test server and checks how a TLS connection ends: full
 * transfers, a refused certificate, a refused plain login, a timeout or an abort. The server tests
 * set up options, start the server through StartServer, connect a client, and then compare the
 * client's result with the server's command log, because several rules concern what must not have
 * been sent. The certificates are made once and their CA goes into the environment before the
 * first connection, while init makes the served folder anew for each data row. The fingerprint
 * test at the end needs no server and checks text alone.
 */
#include "ftp/CertificateFingerprint.h"
#include "ftp/FtpClient.h"
#include "support/FtpTestServer.h"
#include "support/ReadToEnd.h"
#include "support/TestCertificates.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

namespace {

using Kind = TestCertificates::Kind;

// 17 bytes more than 3 MiB, so the last block of a transfer in 1 KiB steps is a partial one:
// 3145745 bytes leave 17 over.
const qint64 BigSize = 3 * 1024 * 1024 + 17;

// Three seconds are plenty on the loopback and make a hang fail soon. Tests about a particular
// limit put their own values in place of these.
FtpClient::Timeouts ShortTimeouts()
{
    FtpClient::Timeouts timeouts;
    timeouts.ConnectMilliseconds = 3000;
    timeouts.ReplyMilliseconds = 3000;
    timeouts.TransferMilliseconds = 3000;
    return timeouts;
}

// The commands of the log that carry the login.
QStringList LoginCommands(const QStringList& received)
{
    QStringList login;
    for (const QString& line : received) {
        // A log line starts with a number and a blank, so the command is the second field: "1 USER
        // tester" gives "USER". Upper-casing it catches a login sent in lower case as well.
        const QString command = line.section(u' ', 1, 1).toUpper();
        if (command == QLatin1String("USER") || command == QLatin1String("PASS"))
            login.append(line);
    }
    return login;
}

} // namespace

class FtpClientTlsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void transfersAndResumesOverTls_data();
    void transfersAndResumesOverTls();
    void untrustedCertificateIsRefusedBeforeTheLogin_data();
    void untrustedCertificateIsRefusedBeforeTheLogin();
    void pinnedCertificateIsTheOneAccepted_data();
    void pinnedCertificateIsTheOneAccepted();
    void serverWithoutTlsNeverSeesTheLogin_data();
    void serverWithoutTlsNeverSeesTheLogin();
    void requiredTlsRefusesAPlainConnection();
    void abortEndsATlsTransferFromAnotherThread();
    void clearTextAfterTheTlsAnswerEndsTheConnect_data();
    void clearTextAfterTheTlsAnswerEndsTheConnect();
    void stalledHandshakeEndsAtTheConnectTimeout_data();
    void stalledHandshakeEndsAtTheConnectTimeout();
    void fingerprintsAreReadInTheirUsualForms_data();
    void fingerprintsAreReadInTheirUsualForms();

private:
    bool StartServer(const FtpTestServer::Options& options);
    FtpTestServer::Options TlsOptions(Kind kind, TlsMode mode = TlsMode::Explicit) const;

    // Made once in initTestCase and then read by the tests for the server's certificate files and
    // for the fingerprints they expect.
    TestCertificates Certificates;
    // The folder the server serves. It is replaced before every row, so files uploaded by one row
    // cannot change the listing or the resume offsets of the next.
    std::unique_ptr<QTemporaryDir> Root;
    // Declared after Root, so it is destroyed first and does not outlive the folder it serves.
    std::unique_ptr<FtpTestServer> Server;
};

// Runs once, ahead of the other slots. Make has to come before CaFile is asked for, and the
// variable has to be set before a client connects, since OpenSSL consults it when the default
// trust paths are loaded.
void FtpClientTlsTest::initTestCase()
{
    QVERIFY2(Certificates.Make(), qPrintable(Certificates.ErrorText()));
    // The private CA joins the system's store the way OpenSSL lets any program's.
    qputenv("SSL_CERT_FILE", Certificates.CaFile().toLocal8Bit());
}

// QtTest calls this before each data row, not just before each test function. It leaves three
// entries in the root, docs, a.txt and big.bin, which is the count the listing check relies on.
void FtpClientTlsTest::init()
{
    // The old server goes before the assignment below deletes the folder it was serving.
    Server.reset();
    Root = std::make_unique<QTemporaryDir>();
    QVERIFY(Root->isValid());
    QVERIFY(QDir(Root->path()).mkpath(QStringLiteral("docs")));
    QVERIFY(TestFiles::Write(Root->filePath(QStringLiteral("a.txt")), QByteArray(1024, 'a')));
    QVERIFY(TestFiles::Write(Root->filePath(QStringLiteral("big.bin")), TestFiles::Pattern(BigSize)));
}

// Builds options for a server that speaks TLS with the certificate of the given kind. It reads
// Root, so it can be used only after init. The mode has to match the one later given to the
// client's SetTls, as the server either expects a handshake at once or waits for AUTH TLS.
FtpTestServer::Options FtpClientTlsTest::TlsOptions(Kind kind, TlsMode mode) const
{
    FtpTestServer::Options options;
    options.Root = Root->path();
    FtpTestServer::Tls tls;
    tls.CertificateFile = Certificates.File(kind);
    tls.Implicit = mode == TlsMode::Implicit;
    options.TlsSettings = tls;
    return options;
}

// Reports failure through its return value so that the caller can wrap it in QVERIFY: a QVERIFY in
// here would leave just this helper and let the test run on without a server.
bool FtpClientTlsTest::StartServer(const FtpTestServer::Options& options)
{
    // The assignment destroys a server left from an earlier loop pass before the new one starts,
    // which lets tests call this more than once per row.
    Server = std::make_unique<FtpTestServer>();
    if (!Server->Start(options)) {
        qWarning("%s", qPrintable(Server->ErrorText()));
        return false;
    }
    return true;
}

void FtpClientTlsTest::transfersAndResumesOverTls_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("passive");
    QTest::addColumn<QString>("host");
    QTest::newRow("explicit, passive") << int(TlsMode::Explicit) << true << "127.0.0.1";
    QTest::newRow("explicit, active") << int(TlsMode::Explicit) << false << "127.0.0.1";
    // Same certificate as the rows by address, but here it has to match a host name instead of an
    // IP address.
    QTest::newRow("explicit, by name") << int(TlsMode::Explicit) << true << "localhost";
    QTest::newRow("implicit, passive") << int(TlsMode::Implicit) << true << "127.0.0.1";
}

// Takes one session through listing, download, resumed download, upload and resumed upload, then
// reads the server's log for the order of the TLS commands.
void FtpClientTlsTest::transfersAndResumesOverTls()
{
    QFETCH(int, mode);
    QFETCH(bool, passive);
    QFETCH(QString, host);
    QVERIFY(StartServer(TlsOptions(Kind::Trusted, TlsMode(mode))));
    FtpClient client;
    client.SetTimeouts(ShortTimeouts());
    client.SetTls(TlsMode(mode));
    const FtpResult connected = client.Connect(host, Server->Port(), Server->User(), Server->Password(), passive);
    QVERIFY2(connected, qPrintable(connected.Text()));

    QList<FtpFindRecord> records;
    const FtpResult listed = client.FindFiles(QStringLiteral("/"), &records);
    QVERIFY2(listed, qPrintable(listed.Text()));
    // docs, a.txt and big.bin, as init made them.
    QCOMPARE(records.size(), 3);

    const QByteArray big = TestFiles::Pattern(BigSize);
    QByteArray data;
    QVERIFY(client.OpenFileForReading(QStringLiteral("/big.bin")));
    const FtpResult read = ReadToEnd(client, &data);
    QVERIFY2(read, qPrintable(read.Text()));
    QVERIFY(data == big);
    data.clear();
    // REST sets the offset of the next transfer, so the second download must bring 3145745 -
    // 1000000 = 2145745 bytes, the tail of the pattern.
    QVERIFY(client.Command(QStringLiteral("REST 1000000")));
    QVERIFY(client.OpenFileForReading(QStringLiteral("/big.bin")));
    QVERIFY(ReadToEnd(client, &data));
    QVERIFY(data == big.mid(1000000));

    const QByteArray upload = TestFiles::Pattern(300'000);
    QVERIFY(client.OpenFileForWriting(QStringLiteral("/docs/up.bin")));
    // Sends the first 100,000 of 300,000 bytes and closes. In stream mode the end of the data
    // connection marks the end of the file, so an upload is complete only once CloseFile has
    // succeeded.
    QVERIFY(client.WriteFile(upload.constData(), 100'000));
    const FtpResult stored = client.CloseFile();
    QVERIFY2(stored, qPrintable(stored.Text()));
    QVERIFY(client.Command(QStringLiteral("REST 100000")));
    QVERIFY(client.OpenFileForWriting(QStringLiteral("/docs/up.bin")));
    QVERIFY(client.WriteFile(upload.constData() + 100'000, upload.size() - 100'000));
    const FtpResult storedRest = client.CloseFile();
    QVERIFY2(storedRest, qPrintable(storedRest.Text()));
    // Read from the server's disk and not through the client. Had the second upload started over
    // instead of resuming at 100,000, the file would hold 200,000 bytes.
    const QByteArray written = TestFiles::Read(Root->filePath(QStringLiteral("docs/up.bin")));
    QCOMPARE(written.size(), upload.size());
    QVERIFY(written == upload);

    const QStringList commands = Server->ReceivedCommands();
    const qsizetype user = commands.indexOf(QStringLiteral("1 USER tester"));
    QVERIFY2(user >= 0, qPrintable(commands.join(u'\n')));
    // In explicit mode AUTH TLS has to be the very first command, index 0, ahead of USER. In
    // implicit mode it must not occur, and indexOf then gives -1.
    QCOMPARE(commands.indexOf(QStringLiteral("1 AUTH TLS")), TlsMode(mode) == TlsMode::Explicit ? 0 : -1);
    // PROT P puts the data connections under TLS. A missing command gives -1 and fails too, since
    // user is at least 0 here.
    QVERIFY(commands.indexOf(QStringLiteral("1 PROT P")) > user);
    // CCC would take the control connection back to clear text after the login.
    QVERIFY(!commands.contains(QStringLiteral("1 CCC")));
}

void FtpClientTlsTest::untrustedCertificateIsRefusedBeforeTheLogin_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("pinned");
    QTest::addColumn<QString>("reason");
    // Stands for no pin. Other values in the column are a Kind cast to int, whose fingerprint is
    // then pinned.
    const int none = -1;
    // One certificate is tried under a name and under an address in these two rows, because the
    // two comparisons report different reasons.
    QTest::newRow("another host's name") << int(Kind::WrongHost) << "localhost" << none << "hostname mismatch";
    QTest::newRow("another host's address") << int(Kind::WrongHost) << "127.0.0.1" << none << "IP address mismatch";
    QTest::newRow("expired") << int(Kind::Expired) << "127.0.0.1" << none << "certificate has expired";
    QTest::newRow("issued by itself") << int(Kind::SelfSigned) << "127.0.0.1" << none << "self-signed certificate";
    // The CA vouches for this certificate, yet the pin names another one: a pin has to overrule
    // the CA.
    QTest::newRow("trusted but not the pinned one")
        << int(Kind::Trusted) << "127.0.0.1" << int(Kind::SelfSigned) << "does not match the pinned fingerprint";
}

void FtpClientTlsTest::untrustedCertificateIsRefusedBeforeTheLogin()
{
    QFETCH(int, kind);
    QFETCH(QString, host);
    QFETCH(int, pinned);
    QFETCH(QString, reason);
    // Both modes are tried, as explicit mode has exchanged clear text before the handshake and
    // implicit mode has not. Each pass gets a fresh server and so a fresh log.
    for (const TlsMode mode : {TlsMode::Explicit, TlsMode::Implicit}) {
        QVERIFY(StartServer(TlsOptions(Kind(kind), mode)));
        FtpClient client;
        client.SetTimeouts(ShortTimeouts());
        client.SetTls(mode, pinned < 0 ? QString() : Certificates.Fingerprint(Kind(pinned)));
        const FtpResult connected = client.Connect(host, Server->Port(), Server->User(), Server->Password(), true);
        QCOMPARE(connected.Error, FtpError::CertificateRejected);
        const QString text = connected.Text();
        QVERIFY2(text.contains(reason), qPrintable(text));
        // The message has to show the fingerprint of the certificate the server presented, kind,
        // and not the pinned one.
        QVERIFY2(text.contains(Certificates.Fingerprint(Kind(kind))), qPrintable(text));
        QVERIFY(!client.IsConnected());
        // The point of the test: neither the user name nor the password may reach a server whose
        // certificate was refused.
        QVERIFY(LoginCommands(Server->ReceivedCommands()).isEmpty());
    }
}

// Both kinds are refused without a pin in the test above, so here it is the pin alone that lets
// them in.
void FtpClientTlsTest::pinnedCertificateIsTheOneAccepted_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("host");
    QTest::newRow("issued by itself") << int(Kind::SelfSigned) << "127.0.0.1";
    QTest::newRow("for another name") << int(Kind::WrongHost) << "localhost";
}

void FtpClientTlsTest::pinnedCertificateIsTheOneAccepted()
{
    QFETCH(int, kind);
    QFETCH(QString, host);
    // The data connection makes a handshake of its own, so the pin has to hold for it too,
    // whichever side opens it. The download below proves that.
    for (const bool passive : {true, false}) {
        QVERIFY(StartServer(TlsOptions(Kind(kind))));
        FtpClient client;
        client.SetTimeouts(ShortTimeouts());
        client.SetTls(TlsMode::Explicit, Certificates.Fingerprint(Kind(kind)));
        const FtpResult connected = client.Connect(host, Server->Port(), Server->User(), Server->Password(), passive);
        QVERIFY2(connected, qPrintable(connected.Text()));
        QByteArray data;
        QVERIFY(client.OpenFileForReading(QStringLiteral("/a.txt")));
        const FtpResult read = ReadToEnd(client, &data);
        QVERIFY2(read, qPrintable(read.Text()));
        QCOMPARE(data, QByteArray(1024, 'a'));
    }
}

void FtpClientTlsTest::serverWithoutTlsNeverSeesTheLogin_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("error");
    // The two modes fail differently: a server that turns AUTH TLS down gives TlsRefused, while a
    // plain greeting met where a handshake is expected gives TlsFailed.
    QTest::newRow("explicit: AUTH TLS refused") << int(TlsMode::Explicit) << int(FtpError::TlsRefused);
    QTest::newRow("implicit: a plain greeting") << int(TlsMode::Implicit) << int(FtpError::TlsFailed);
}

void FtpClientTlsTest::serverWithoutTlsNeverSeesTheLogin()
{
    QFETCH(int, mode);
    QFETCH(int, error);
    // With TlsSettings left unset the server speaks plain FTP.
    FtpTestServer::Options options;
    options.Root = Root->path();
    QVERIFY(StartServer(options));
    FtpClient client;
    client.SetTimeouts(ShortTimeouts());
    client.SetTls(TlsMode(mode));
    QCOMPARE(int(client.Connect(Server->Host(), Server->Port(), Server->User(), Server->Password(), true).Error), error);
    QVERIFY(!client.IsConnected());
    const QStringList commands = Server->ReceivedCommands();
    QVERIFY2(LoginCommands(commands).isEmpty(), qPrintable(commands.join(u'\n')));
    // After the refusal nothing else may follow, not even a USER. Implicit mode sends a handshake
    // instead of commands, so its log is checked for the login alone.
    if (TlsMode(mode) == TlsMode::Explicit)
        QCOMPARE(commands, QStringList {QStringLiteral("1 AUTH TLS")});
}

// The server offers TLS but the client was not told to use it. The connect has to fail before a
// single command is sent; the same client then connects once TLS is set, so the refusal leaves no
// lasting state.
void FtpClientTlsTest::requiredTlsRefusesAPlainConnection()
{
    QVERIFY(StartServer(TlsOptions(Kind::Trusted)));
    FtpClient client;
    client.SetTimeouts(ShortTimeouts());
    client.SetRequireTls(true);
    QCOMPARE(client.Connect(Server->Host(), Server->Port(), Server->User(), Server->Password(), true).Error,
        FtpError::PlainConnectionRefused);
    QVERIFY(Server->ReceivedCommands().isEmpty());
    client.SetTls(TlsMode::Explicit);
    const FtpResult connected = client.Connect(Server->Host(), Server->Port(), Server->User(), Server->Password(), true);
    QVERIFY2(connected, qPrintable(connected.Text()));
}

void FtpClientTlsTest::abortEndsATlsTransferFromAnotherThread()
{
    FtpTestServer::Options options = TlsOptions(Kind::Trusted);
    FtpTestServer::TransferFault stall;
    stall.AfterBytes = 200'000;
    options.StalledDownloads = stall;
    QVERIFY(StartServer(options));
    FtpClient client;
    FtpClient::Timeouts timeouts = ShortTimeouts();
    // Far longer than the test should take, so a quick end has to come from Abort and not from
    // this timeout.
    timeouts.TransferMilliseconds = 120'000;
    client.SetTimeouts(timeouts);
    client.SetTls(TlsMode::Explicit);
    QVERIFY(client.Connect(Server->Host(), Server->Port(), Server->User(), Server->Password(), true));
    QVERIFY(client.OpenFileForReading(QStringLiteral("/big.bin")));
    // The pause lets the download run into the stall after 200,000 bytes, so that Abort meets a
    // blocked read.
    std::thread aborter([&client] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        client.Abort();
    });
    QByteArray data;
    const FtpResult read = ReadToEnd(client, &data);
    // Joined before the first check: a failing check returns at once, and destroying a thread that
    // is still joinable ends the whole program.
    aborter.join();
    QCOMPARE(read.Error, FtpError::Cancelled);
    // How much arrived before the abort depends on timing, but it lies between 1 byte and the
    // stall point, and it has to be an unbroken start of the file.
    QVERIFY(data.size() >= 1 && data.size() <= 200'000);
    QVERIFY(data == TestFiles::Pattern(BigSize).left(data.size()));
}

void FtpClientTlsTest::clearTextAfterTheTlsAnswerEndsTheConnect_data()
{
    QTest::addColumn<QByteArray>("injected");
    QTest::newRow("a forged login answer") << QByteArray("230 injected\r\n");
    // Answers in order to USER, PASS, PBSZ and PROT. A client that kept the buffered text would
    // believe itself logged in and protected.
    QTest::newRow("a forged answer to every step") << QByteArray("331 more\r\n230 in\r\n200 PBSZ\r\n200 PROT\r\n");
    // No line end here, so a check for complete buffered lines would miss it; leftover bytes have
    // to count as well.
    QTest::newRow("half a line") << QByteArray("230 inj");
}

// Whoever sits between client and server can add clear text to the 234;
// none of it may pass for an answer given inside TLS.
void FtpClientTlsTest::clearTextAfterTheTlsAnswerEndsTheConnect()
{
    QFETCH(QByteArray, injected);
    FtpTestServer::Options options = TlsOptions(Kind::Trusted);
    options.TlsSettings->AfterAuth = injected;
    QVERIFY(StartServer(options));
    FtpClient client;
    client.SetTimeouts(ShortTimeouts());
    client.SetTls(TlsMode::Explicit);
    const FtpResult connected = client.Connect(Server->Host(), Server->Port(), Server->User(), Server->Password(), true);
    QVERIFY2(connected.Error == FtpError::TlsFailed, qPrintable(connected.Text()));
    QVERIFY(!client.IsConnected());
    const QStringList commands = Server->ReceivedCommands();
    // The client must stop right after AUTH TLS and send nothing more, in clear text or otherwise.
    QCOMPARE(commands, QStringList {QStringLiteral("1 AUTH TLS")});
}

void FtpClientTlsTest::stalledHandshakeEndsAtTheConnectTimeout_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("explicit, after AUTH TLS") << int(TlsMode::Explicit);
    QTest::newRow("implicit") << int(TlsMode::Implicit);
}

// The server takes the connection but does not answer the handshake, so this shows that the
// connect limit covers the handshake and not just the TCP connect.
void FtpClientTlsTest::stalledHandshakeEndsAtTheConnectTimeout()
{
    QFETCH(int, mode);
    FtpTestServer::Options options = TlsOptions(Kind::Trusted, TlsMode(mode));
    options.TlsSettings->StallHandshake = true;
    QVERIFY(StartServer(options));
    FtpClient client;
    // Only the connect timeout is short: a handshake that waited on another would hang here.
    FtpClient::Timeouts timeouts;
    timeouts.ConnectMilliseconds = 1000;
    timeouts.ReplyMilliseconds = 300'000;
    timeouts.TransferMilliseconds = 300'000;
    client.SetTimeouts(timeouts);
    client.SetTls(TlsMode(mode));
    QCOMPARE(client.Connect(Server->Host(), Server->Port(), Server->User(), Server->Password(), true).Error, FtpError::TimedOut);
    QVERIFY(LoginCommands(Server->ReceivedCommands()).isEmpty());
}

void FtpClientTlsTest::fingerprintsAreReadInTheirUsualForms_data()
{
    // 32 bytes of SHA-256 as 64 hex digits and 31 colons, 95 characters.
    const QString canonical = QStringLiteral(
        "58:54:2A:67:C0:5B:6B:30:50:67:87:AF:CF:3C:19:88:06:CF:3D:B0:42:57:0A:3C:E9:BB:86:2C:E9:79:2F:0A");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("as openssl shows it") << canonical << canonical;
    QTest::newRow("lower case") << canonical.toLower() << canonical;
    QTest::newRow("without colons") << QString(canonical).remove(u':') << canonical;
    QTest::newRow("with a SHA256: prefix and blanks") << QStringLiteral(" sha256:") + canonical + u' ' << canonical;
    // Cutting 3 characters takes off the last colon and byte, which leaves 31 bytes.
    QTest::newRow("one byte short") << canonical.left(canonical.size() - 3) << QString();
    QTest::newRow("not hex") << QString(canonical).replace(u'A', u'G') << QString();
    // 59 characters are 20 bytes, 40 digits and 19 colons, the length of a SHA-1 digest.
    QTest::newRow("a SHA-1 fingerprint") << canonical.left(59) << QString();
    QTest::newRow("empty") << QString() << QString();
}

// Valid text in any of the listed forms comes out in the canonical form, so fingerprints can be
// compared as strings. Anything else gives an empty string.
void FtpClientTlsTest::fingerprintsAreReadInTheirUsualForms()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(CertificateFingerprint::Normalized(text), expected);
}

QTEST_GUILESS_MAIN(FtpClientTlsTest)
#include "tst_FtpClientTls.moc"
