// The update check against the local update server: the request, the answers, the failures.

#include "UpdateTestServer.h"
#include "update/CheckForUpdate.h"
#include "update/PackVersion.h"
#include "update/UpdateCancel.h"
#include "update/UpdateSettings.h"

#include <QTcpServer>
#include <QTest>
#include <QTimer>

using Kind = UpdateCheckResult::Kind;
// Needed for the two data columns of this type in answersOfTheServer_data.
Q_DECLARE_METATYPE(UpdateCheckResult::Kind)

class CheckForUpdateTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void requestCarriesTheIdentityKindAndSession_data();
    void requestCarriesTheIdentityKindAndSession();
    void answersOfTheServer_data();
    void answersOfTheServer();
    void anEndlessAnswerIsReadOnlyToItsLimit();
    void aStalledServerEndsTheCheckAfterItsTimeout();
    void aCancelEndsAStalledCheck();
    void aServerThatCannotBeReachedIsReportedOnlyToTheUser();
    void anEmptyServerSettingTurnsChecksOff();
    void aPackagedInstallOnlyAnnouncesANewerVersion();
    void packageManagedProgramFiles_data();
    void packageManagedProgramFiles();

private:
    // Gives a new copy on each call, so a test can change the timeout or the server without
    // affecting the others.
    UpdateConfig Config() const;

    // One server serves all tests. It keeps the answer set last, and its list of requests grows
    // from test to test, which is why tests compare its size with a count taken beforehand.
    UpdateTestServer Server;
    ClientIdentity Identity;
};

namespace {

// Has to match the number in the sess element of the expected request bodies.
constexpr quint32 Session = 4711;
constexpr int ShortTimeoutMs = 1500;

// The server puts its own address in place of {base}, so answers can be written without knowing
// its port. The version goes in as given, which lets a row send odd or out-of-range parts.
QString Answer(const QString& version, const QString& file = QStringLiteral("{base}/files/tarnwell"))
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<root><version>") + version
        + QStringLiteral("</version><update>{base}/news</update><UpdateFile>") + file + QStringLiteral("</UpdateFile></root>");
}

} // namespace

void CheckForUpdateTest::initTestCase()
{
    QVERIFY2(Server.Start(), qPrintable(Server.ErrorText()));
    IdentitySources sources;
    sources.OwnVersion = PackVersion(1, 2, 0, 0);
    sources.SystemMajor = 5;
    sources.SystemMinor = 1;
    sources.VolumeSerial = 0x1234ABCD;
    sources.ComputerName = QStringLiteral("PC-01");
    Identity = MakeClientIdentity(3, 1, sources);
}

UpdateConfig CheckForUpdateTest::Config() const
{
    UpdateConfig config;
    config.Server = Server.Address();
    // Generous for a local server, so a slow machine does not turn an ordinary answer into a
    // timeout. The tests of stalled servers set their own value.
    config.TimeoutMs = 10000;
    return config;
}

void CheckForUpdateTest::requestCarriesTheIdentityKindAndSession_data()
{
    QTest::addColumn<bool>("byUser");
    QTest::addColumn<QString>("body");
    QTest::newRow("silent") << false
        << "<root><clnt>01020000-0000-1003-5103-CDAB34123031</clnt><code>CheckUpdate</code><sess>4711</sess></root>";
    // Only the code element differs from the silent request, by one letter: CheckUpdates for
    // CheckUpdate.
    QTest::newRow("asked by the user") << true
        << "<root><clnt>01020000-0000-1003-5103-CDAB34123031</clnt><code>CheckUpdates</code><sess>4711</sess></root>";
}

void CheckForUpdateTest::requestCarriesTheIdentityKindAndSession()
{
    QFETCH(bool, byUser);
    QFETCH(QString, body);
    QVERIFY(Server.SetAnswer(200, Answer(QStringLiteral("1.2"))));
    const qsizetype before = Server.Requests().size();
    // The result is dropped because this test looks only at what reached the server.
    CheckForUpdate(Identity, byUser, Session, Config(), nullptr);
    const QList<QJsonObject> requests = Server.Requests();
    // Exactly one more: a repeated request would fail here.
    QCOMPARE(requests.size(), before + 1);
    const QJsonObject request = requests.last();
    QCOMPARE(request.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
    QCOMPARE(request.value(QStringLiteral("path")).toString(), QStringLiteral("/CheckUpdate/"));
    QCOMPARE(request.value(QStringLiteral("body")).toString(), body);
    const QJsonObject headers = request.value(QStringLiteral("headers")).toObject();
    QCOMPARE(headers.value(QStringLiteral("content-type")).toString(), QStringLiteral("application/x-www-form-urlencoded"));
    // Characters and bytes are the same number here, since the expected bodies are plain ASCII.
    QCOMPARE(headers.value(QStringLiteral("content-length")).toString(), QString::number(body.size()));
}

void CheckForUpdateTest::answersOfTheServer_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("answer");
    // The two kinds differ where there is nothing to install: a silent check then stays quiet,
    // while a user who asked is told that the program is up to date or that the server failed.
    QTest::addColumn<Kind>("silentKind");
    QTest::addColumn<Kind>("userKind");
    QTest::addColumn<quint32>("offered");
    const Kind newer = Kind::NewerVersion;
    const Kind nothing = Kind::NothingToShow;
    const Kind upToDate = Kind::UpToDate;
    QTest::newRow("newer: 1.3 reads as 1.3.0.0") << 200 << Answer(QStringLiteral("1.3")) << newer << newer << PackVersion(1, 3, 0, 0);
    QTest::newRow("the same version") << 200 << Answer(QStringLiteral("1.2.0.0")) << nothing << upToDate << PackVersion(1, 2, 0, 0);
    QTest::newRow("an older version") << 200 << Answer(QStringLiteral("1.1.9")) << nothing << upToDate << PackVersion(1, 1, 9, 0);
    // A version part keeps its low eight bits: 256 becomes 0, so 1.2.256 equals the program's own
    // 1.2.0.0.
    QTest::newRow("part 256 reads as 0: the same") << 200 << Answer(QStringLiteral("1.2.256")) << nothing << upToDate << PackVersion(1, 2, 0, 0);
    QTest::newRow("part 257 reads as 1: newer") << 200 << Answer(QStringLiteral("1.2.257")) << newer << newer << PackVersion(1, 2, 1, 0);
    // The version is read and is newer, but the address does not begin with a lower-case http, so
    // nothing is offered, not even to a user who asked.
    QTest::newRow("newer, address with an upper-case H")
        << 200 << Answer(QStringLiteral("2.0"), QStringLiteral("Http://127.0.0.1/x")) << nothing << nothing << PackVersion(2, 0, 0, 0);
    QTest::newRow("newer, ftp address")
        << 200 << Answer(QStringLiteral("2.0"), QStringLiteral("ftp://127.0.0.1/x")) << nothing << nothing << PackVersion(2, 0, 0, 0);
    QTest::newRow("tags out of order read as version 0")
        << 200 << QStringLiteral("<?xml?><root></version>9.0<version><UpdateFile>{base}/f</UpdateFile></root>") << nothing << upToDate << 0u;
    QTest::newRow("no XML declaration reads as version 0")
        << 200 << QStringLiteral("<root><version>9.0</version><UpdateFile>{base}/f</UpdateFile></root>") << nothing << upToDate << 0u;
    QTest::newRow("empty answer") << 200 << QString() << nothing << upToDate << 0u;
    // The body offers 9.0, yet a status other than 200 decides the result before any version
    // counts. The last column is not compared for such rows.
    QTest::newRow("status 500") << 500 << Answer(QStringLiteral("9.0")) << nothing << Kind::ServerUnreachable << 0u;
    QTest::newRow("status 404") << 404 << QString() << nothing << Kind::ServerUnreachable << 0u;
}

void CheckForUpdateTest::answersOfTheServer()
{
    QFETCH(int, status);
    QFETCH(QString, answer);
    QFETCH(Kind, silentKind);
    QFETCH(Kind, userKind);
    QFETCH(quint32, offered);
    QVERIFY(Server.SetAnswer(status, answer));
    for (const bool byUser : {false, true}) {
        const UpdateCheckResult result = CheckForUpdate(Identity, byUser, Session, Config(), nullptr);
        QCOMPARE(result.Result, byUser ? userKind : silentKind);
        QCOMPARE(result.OwnVersion, PackVersion(1, 2, 0, 0));
        if (status != 200) {
            // Only the user's result has to explain the failure, and its reason must name the
            // status number.
            if (byUser)
                QVERIFY2(result.Reason.contains(QString::number(status)), qPrintable(result.Reason));
            continue;
        }
        QCOMPARE(result.OfferedVersion, offered);
        // The addresses matter only when a download is offered; comparing them also shows that
        // {base} was filled in by the server.
        if (result.Result == Kind::NewerVersion) {
            QCOMPARE(result.DownloadAddress, Server.Base() + QStringLiteral("/files/tarnwell"));
            QCOMPARE(result.PageAddress, Server.Base() + QStringLiteral("/news"));
        }
    }
}

// The values stand in the first lines; what follows them is never read,
// however much the server has to send.
void CheckForUpdateTest::anEndlessAnswerIsReadOnlyToItsLimit()
{
    QVERIFY(Server.SetEndlessAnswer(Answer(QStringLiteral("9.0")) + QStringLiteral("\r\n")));
    // The server adds an entry when an endless answer has ended, so one more entry than before
    // belongs to the check made here.
    const qsizetype endedBefore = Server.EndlessBytesSent().size();
    const UpdateCheckResult result = CheckForUpdate(Identity, true, Session, Config(), nullptr);
    QCOMPARE(result.Result, Kind::NewerVersion);
    QCOMPARE(result.OfferedVersion, PackVersion(9, 0, 0, 0));
    // The check returns before the server has noticed the closed connection, so the count is
    // awaited and not read at once.
    QTRY_COMPARE_WITH_TIMEOUT(Server.EndlessBytesSent().size(), endedBefore + 1, 120000);
    const qint64 sent = Server.EndlessBytesSent().last();
    // Far less than the 256 MiB the server would send, far more than the socket buffers between.
    QVERIFY2(sent < 64 * 1024 * 1024, qPrintable(QString::number(sent)));
}

void CheckForUpdateTest::aStalledServerEndsTheCheckAfterItsTimeout()
{
    QVERIFY(Server.SetStall());
    UpdateConfig config = Config();
    config.TimeoutMs = ShortTimeoutMs;
    // Both checks run into the timeout, one after the other, so this test takes about twice
    // ShortTimeoutMs, some 3 s.
    const UpdateCheckResult byUser = CheckForUpdate(Identity, true, Session, config, nullptr);
    QCOMPARE(byUser.Result, Kind::ServerUnreachable);
    QVERIFY(!byUser.Reason.isEmpty());
    QCOMPARE(CheckForUpdate(Identity, false, Session, config, nullptr).Result, Kind::NothingToShow);
}

void CheckForUpdateTest::aCancelEndsAStalledCheck()
{
    QVERIFY(Server.SetStall());
    UpdateConfig config = Config();
    // Ten minutes: if the check returns soon, the cancel ended it and not the timeout.
    config.TimeoutMs = 600000;
    UpdateCancel cancel;
    const qsizetype before = Server.Requests().size();
    // Raised once the server holds the request, from a timer of this thread's event loop.
    QTimer poll;
    // The check has to run this thread's event loop while it waits, or the timer would never fire.
    // The lambda refers to locals declared before the timer, so they outlive it.
    connect(&poll, &QTimer::timeout, this, [&] {
        if (Server.Requests().size() > before)
            cancel.Cancel();
    });
    poll.start(20);
    const UpdateCheckResult result = CheckForUpdate(Identity, true, Session, config, &cancel);
    QVERIFY(cancel.IsCancelled());
    QCOMPARE(result.Result, Kind::ServerUnreachable);
    // A timeout gives the same kind of result; the reason is what tells the two apart.
    QCOMPARE(result.Reason, QStringLiteral("cancelled"));
}

void CheckForUpdateTest::aServerThatCannotBeReachedIsReportedOnlyToTheUser()
{
    // A port that was free a moment ago: nobody listens there.
    QTcpServer probe;
    // Without a port number the system picks a free one.
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    // Read before the close, after which the server no longer reports a port.
    const quint16 port = probe.serverPort();
    probe.close();
    UpdateConfig config = Config();
    config.Server = QStringLiteral("127.0.0.1:%1").arg(port);
    const UpdateCheckResult byUser = CheckForUpdate(Identity, true, Session, config, nullptr);
    QCOMPARE(byUser.Result, Kind::ServerUnreachable);
    // A refusal comes at once. Finding it in the reason shows that the connection itself failed
    // and that the check did not merely time out.
    QVERIFY2(byUser.Reason.contains(QStringLiteral("refused"), Qt::CaseInsensitive), qPrintable(byUser.Reason));
    QCOMPARE(CheckForUpdate(Identity, false, Session, config, nullptr).Result, Kind::NothingToShow);
}

void CheckForUpdateTest::anEmptyServerSettingTurnsChecksOff()
{
    // A much newer version stands ready, so a check that did ask the server would report it and
    // fail the comparisons below.
    QVERIFY(Server.SetAnswer(200, Answer(QStringLiteral("9.0"))));
    const qsizetype before = Server.Requests().size();
    UpdateConfig config = Config();
    config.Server.clear();
    QCOMPARE(CheckForUpdate(Identity, true, Session, config, nullptr).Result, Kind::ChecksOff);
    QCOMPARE(CheckForUpdate(Identity, false, Session, config, nullptr).Result, Kind::NothingToShow);
    // The setting must stop the check before it sends anything, not just hide the result.
    QCOMPARE(Server.Requests().size(), before);
}

void CheckForUpdateTest::aPackagedInstallOnlyAnnouncesANewerVersion()
{
    QVERIFY(Server.SetAnswer(200, Answer(QStringLiteral("1.3"))));
    UpdateConfig config = Config();
    config.AnnounceOnly = true;
    for (const bool byUser : {false, true}) {
        const UpdateCheckResult result = CheckForUpdate(Identity, byUser, Session, config, nullptr);
        // Silent and user checks agree here: a newer version is announced to both, but under a
        // kind of its own that is not the offer to install.
        QCOMPARE(result.Result, Kind::NewerVersionAnnounced);
        QCOMPARE(result.OfferedVersion, PackVersion(1, 3, 0, 0));
        // For an announced version this is the news page and not the address of the program file.
        QCOMPARE(WhereToGet(result), Server.Base() + QStringLiteral("/news"));
    }
}

void CheckForUpdateTest::packageManagedProgramFiles_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("managed");
    QTest::newRow("the package's") << QStringLiteral("/usr/bin/tarnwell") << true;
    // Lies below /usr as well, but /usr/local is where software installed by hand goes, so the
    // prefix alone must not decide.
    QTest::newRow("cmake --install") << QStringLiteral("/usr/local/bin/tarnwell") << false;
    QTest::newRow("a prefix in /opt") << QStringLiteral("/opt/tw/bin/tarnwell") << false;
    QTest::newRow("a copy of its own") << QStringLiteral("/home/ann/tarnwell/tarnwell") << false;
}

void CheckForUpdateTest::packageManagedProgramFiles()
{
    QFETCH(QString, program);
    QFETCH(bool, managed);
    QCOMPARE(UpdateSettings::IsPackageManaged(program), managed);
}

// Runs with a QCoreApplication, which provides the event loop that network requests and timers
// need without requiring a display.
QTEST_GUILESS_MAIN(CheckForUpdateTest)
#include "tst_CheckForUpdate.moc"
