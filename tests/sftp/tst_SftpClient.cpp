/*
 * Runs SftpClient against a real sshd that SshTestServer starts, covering file operations, host
 * key checks, logins, cancelling and parallel sessions. Most tests take their options from
 * Options(), which points at one shared server, and change only what they are about. Client and
 * server see the same file system, so files are prepared and checked locally while the client
 * reaches them over SFTP. The shared server outlives the single tests, so what one test leaves in
 * its root or its log is there for the next.
 */
#include "ftp/CancelToken.h"
#include "sftp/SftpClient.h"
#include "support/SshTestAgent.h"
#include "support/SshTestServer.h"
#include "support/TestFiles.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

// The client takes paths as raw bytes; this gives the bytes under which Qt itself stores the name
// on disk.
QByteArray Bytes(const QString& path)
{
    return QFile::encodeName(path);
}

} // namespace

class SftpClientTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    // Runs after each test function and data row, including those that failed half-way.
    void cleanup();

    void listGivesKindsSizesTimesAndLinkTargets();
    void statAndRealPathFollowLinks();
    void readResumesFromAnOffset();
    void writeMakesAFileAndContinuesOne();
    void modificationTimeIsSetAndReadBackToTheSecond();
    void failuresComeBackAsKinds_data();
    void failuresComeBackAsKinds();

    void unknownHostKeyIsRefusedWithItsFingerprintBeforeAnyLogin();
    void changedHostKeyIsRefusedAndNothingIsWritten();
    void theKeyTypeKnownHostsListsIsTheOneAsked();
    void pinnedFingerprintDecides_data();
    void pinnedFingerprintDecides();
    void logins_data();
    void logins();
    void agentKeyLogsIn();

    void stalledServerIsCancelledFromAnotherThread();
    void stalledAgentIsCancelledFromAnotherThread();
    void parallelReadsOnSeveralSessions();
    void connectsOverIpv6();

private:
    SftpConnectOptions Options() const;
    // An absolute path in the server's root, good both for local file calls and, through Bytes(),
    // for the client.
    QString Path(const QString& name) const { return Server->Root() + QLatin1Char('/') + name; }

    std::unique_ptr<SshTestServer> Server;
    std::unique_ptr<QTemporaryDir> ClientDir;
    // The file that vouches for the shared server's key. Tests about host keys write files of
    // their own and leave this one as it is.
    QString KnownHosts;
};

void SftpClientTest::initTestCase()
{
    Server = std::make_unique<SshTestServer>();
    // A failed check here makes QTest skip the test functions, so they may rely on Server being
    // there and running.
    QVERIFY2(Server->Start(), qPrintable(Server->ErrorText()));
    ClientDir = std::make_unique<QTemporaryDir>();
    KnownHosts = ClientDir->filePath(QStringLiteral("known_hosts"));
    // The leading comment line means that every ordinary connect also has to read past a line that
    // is no key.
    QVERIFY(TestFiles::Write(KnownHosts, "# ours\n" + Server->KnownHostsLine()));
}

void SftpClientTest::cleanupTestCase()
{
    // Names that are no text are beyond QTemporaryDir's clean-up.
    if (Server)
        TestFiles::ClearFolder(Server->Root());
    // Comes after the folder is cleared, because Root() needs the server object.
    Server.reset();
}

void SftpClientTest::cleanup()
{
    // A failed check returns from the test at once, before it reaches its own ResumeSessions().
    // The stall would then hang the tests that follow.
    if (Server)
        Server->ResumeSessions();
}

// The right password and a known host key, without an agent: a connect with these is expected to
// succeed, so a test that changes one setting sees the effect of that one.
SftpConnectOptions SftpClientTest::Options() const
{
    SftpConnectOptions options;
    options.Host = Server->Host();
    options.Port = Server->Port();
    options.User = Server->User();
    options.Password = Server->Password();
    options.AgentSocket.clear();
    options.KnownHostsFiles = {KnownHosts};
    return options;
}

void SftpClientTest::listGivesKindsSizesTimesAndLinkTargets()
{
    const QString folder = Path(QStringLiteral("listed"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
    QVERIFY(TestFiles::Write(folder + QStringLiteral("/a.txt"), TestFiles::Pattern(1234)));
    // The byte 0xb1 cannot start a UTF-8 character, so this name survives only if the client hands
    // names on as bytes and never turns them into text.
    QVERIFY(TestFiles::WriteNamed(folder, "\xb1\xb8.txt", "gbk"));
    const qint64 seconds = 1'500'000'123;
    const utimbuf times {seconds, seconds};
    QCOMPARE(utime(QFile::encodeName(folder + QStringLiteral("/a.txt")).constData(), &times), 0);
    QVERIFY(QFile::link(QStringLiteral("sub"), folder + QStringLiteral("/to-sub")));
    QVERIFY(QFile::link(QStringLiteral("a.txt"), folder + QStringLiteral("/to-a")));
    QVERIFY(QFile::link(QStringLiteral("nowhere"), folder + QStringLiteral("/dangling")));
    // This link points at itself, so following it fails in another way than for the missing target
    // above. Both are expected to count as broken.
    QVERIFY(QFile::link(QStringLiteral("loop"), folder + QStringLiteral("/loop")));

    SftpClient client;
    const SftpOutcome connected = client.Connect(Options());
    QVERIFY2(connected.IsOk(), qPrintable(SftpOutcomeText(connected)));
    const SftpResult<QList<SftpEntry>> listed = client.List(Bytes(folder));
    QVERIFY2(listed.IsOk(), qPrintable(SftpOutcomeText(listed.Outcome)));
    // The server may list in any order; the map sorts by name. Bytes compare as unsigned, which
    // puts the name starting with 0xb1 after the ASCII ones.
    QMap<QByteArray, SftpEntry> byName;
    for (const SftpEntry& entry : listed.Value)
        byName.insert(entry.Name, entry);
    // The exact list also shows that "." and ".." are left out and that broken links are kept.
    QCOMPARE(byName.keys(), (QList<QByteArray> {"a.txt", "dangling", "loop", "sub", "to-a", "to-sub", "\xb1\xb8.txt"}));

    const SftpEntry file = byName["a.txt"];
    QVERIFY(file.IsFile() && !file.IsLink);
    QCOMPARE(file.Size, 1234);
    QCOMPARE(file.ModifiedSeconds, seconds);
    QVERIFY(byName["sub"].IsDirectory());
    QCOMPARE(byName["\xb1\xb8.txt"].Size, 3);

    const SftpEntry toSub = byName["to-sub"];
    // A link reports the kind of what it points to, with IsLink telling that it is one.
    QVERIFY(toSub.IsLink && toSub.IsDirectory() && !toSub.LinkBroken);
    // The target comes back as written in the link, relative, not resolved to a full path.
    QCOMPARE(toSub.LinkTarget, QByteArray("sub"));
    const SftpEntry toFile = byName["to-a"];
    QVERIFY(toFile.IsLink && toFile.IsFile());
    // The size is that of the file behind the link, 1234; the link itself would give 5, the length
    // of "a.txt".
    QCOMPARE(toFile.Size, 1234);
    QCOMPARE(toFile.ModifiedSeconds, seconds);
    // A link that leads nowhere must not make the listing fail; it comes back as an entry of its
    // own, of kind Other.
    for (const QByteArray& broken : {QByteArray("dangling"), QByteArray("loop")}) {
        QVERIFY2(byName[broken].IsLink && byName[broken].LinkBroken, broken.constData());
        QCOMPARE(byName[broken].Type, SftpEntry::Kind::Other);
    }
}

void SftpClientTest::statAndRealPathFollowLinks()
{
    const QString folder = Path(QStringLiteral("real"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/inner")));
    QVERIFY(QFile::link(QStringLiteral("inner"), folder + QStringLiteral("/self")));
    SftpClient client;
    QVERIFY(client.Connect(Options()).IsOk());

    const SftpResult<SftpEntry> linked = client.Stat(Bytes(folder + QStringLiteral("/self")));
    QVERIFY(linked.IsOk());
    // The name is the last part of the path asked for, not that of the folder "inner" behind the
    // link.
    QCOMPARE(linked.Value.Name, QByteArray("self"));
    QVERIFY(linked.Value.IsLink && linked.Value.IsDirectory());

    // Resolved step by step: self leads to inner, ".." goes back to the folder, and the second
    // self leads to inner again.
    const SftpResult<QByteArray> real = client.RealPath(Bytes(folder + QStringLiteral("/self/../self")));
    QVERIFY2(real.IsOk(), qPrintable(SftpOutcomeText(real.Outcome)));
    // The canonical path is needed because the server's root may itself lie behind a link, which
    // RealPath would resolve too.
    QCOMPARE(real.Value, Bytes(QFileInfo(folder + QStringLiteral("/inner")).canonicalFilePath()));
}

void SftpClientTest::readResumesFromAnOffset()
{
    // Larger than the client's buffer and the read-ahead, so requests are pipelined.
    const QByteArray content = TestFiles::Pattern(9 * 1024 * 1024 + 321);
    QVERIFY(Server->Serve(QStringLiteral("read.bin"), content));
    SftpClient client;
    QVERIFY(client.Connect(Options()).IsOk());
    const qint64 size = content.size();
    // Offset and length (-1: to the end).
    const QList<QPair<qint64, qint64>> pieces {{0, -1}, {1, -1}, {5 * 1024 * 1024 + 7, -1}, {size, -1}, {0, 1},
        {3, 4 * 1024 * 1024 + 11}, {size - 10, 1000}, {size + 5, -1}};
    for (const auto& [offset, length] : pieces) {
        // Names the failing piece in the message, for example "0+1" for offset 0 and length 1.
        const QString piece = QStringLiteral("%1+%2").arg(offset).arg(length);
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        const SftpResult<qint64> read = client.ReadFile(Bytes(Path(QStringLiteral("read.bin"))), offset, sink, length);
        QVERIFY2(read.IsOk(), qPrintable(SftpOutcomeText(read.Outcome)));
        // QByteArray::mid() clips in the way the read is expected to: 1000 bytes asked for at size
        // - 10 give 10, and an offset of size or size + 5 gives none. Reading at or past the end
        // is thus a success with 0 bytes, not an error.
        const QByteArray expected = content.mid(offset, length);
        QVERIFY2(read.Value == expected.size(), qPrintable(piece));
        QVERIFY2(sink.data() == expected, qPrintable(piece));
    }
}

void SftpClientTest::writeMakesAFileAndContinuesOne()
{
    const QByteArray content = TestFiles::Pattern(3 * 1024 * 1024 + 99);
    const QString path = Path(QStringLiteral("written.bin"));
    SftpClient client;
    QVERIFY(client.Connect(Options()).IsOk());

    QBuffer whole;
    whole.setData(content);
    whole.open(QIODevice::ReadOnly);
    // The file is not there yet, so this write from offset 0 has to create it.
    const SftpResult<qint64> written = client.WriteFile(Bytes(path), 0, whole);
    QVERIFY2(written.IsOk(), qPrintable(SftpOutcomeText(written.Outcome)));
    QCOMPARE(written.Value, content.size());
    QVERIFY(TestFiles::Read(path) == content);

    // An interrupted upload: the first part is there, with stale bytes after
    // it that reach beyond the end of what comes.
    const qint64 offset = 1024 * 1024 + 5;
    // The file is now 4096 bytes longer than the content. Overwriting from the offset alone would
    // leave that many stale bytes at the end, so WriteFile also has to cut the file.
    QVERIFY(TestFiles::Write(path, content.left(offset) + QByteArray(content.size() - offset + 4096, 'x')));
    QBuffer rest;
    rest.setData(content);
    rest.open(QIODevice::ReadOnly);
    // The offset passed to WriteFile is only the place in the remote file. The source has to stand
    // at the matching byte already.
    rest.seek(offset);
    const SftpResult<qint64> continued = client.WriteFile(Bytes(path), offset, rest);
    QVERIFY2(continued.IsOk(), qPrintable(SftpOutcomeText(continued.Outcome)));
    // Only the bytes sent by this call count, not those that were there: 3145827 - 1048581 =
    // 2097246.
    QCOMPARE(continued.Value, content.size() - offset);
    QVERIFY(TestFiles::Read(path) == content);

    // A file shorter than the offset cannot be continued.
    QVERIFY(TestFiles::Write(path, content.left(10)));
    // The write before has read the source to its end, so it is put back to the offset.
    rest.seek(offset);
    const SftpResult<qint64> refused = client.WriteFile(Bytes(path), offset, rest);
    QCOMPARE(refused.Outcome.Kind, SftpOutcomeKind::Refused);
    // The refusal has to come before anything is written; a write at the offset would have left a
    // gap after the 10 bytes.
    QCOMPARE(TestFiles::Read(path), content.left(10));
    QVERIFY(client.IsConnected());
}

void SftpClientTest::modificationTimeIsSetAndReadBackToTheSecond()
{
    const QString path = Path(QStringLiteral("timed.txt"));
    QVERIFY(Server->Serve(QStringLiteral("timed.txt"), "t"));
    const qint64 accessed = 1'400'000'000;
    const utimbuf times {accessed, accessed};
    // Gives the file an access time clearly different from the one set later, so that it can be
    // recognised at the end.
    QCOMPARE(utime(QFile::encodeName(path).constData(), &times), 0);
    SftpClient client;
    QVERIFY(client.Connect(Options()).IsOk());
    const qint64 seconds = 1'700'000'001;
    const SftpOutcome set = client.SetModificationTime(Bytes(path), seconds);
    QVERIFY2(set.IsOk(), qPrintable(SftpOutcomeText(set)));
    const SftpResult<SftpEntry> stat = client.Stat(Bytes(path));
    QVERIFY(stat.IsOk());
    QCOMPARE(stat.Value.ModifiedSeconds, seconds);
    struct stat local {};
    // The variable named stat above hides the function of that name here, hence the leading
    // colons.
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &local), 0);
    QCOMPARE(qint64(local.st_mtime), seconds);
    // The SFTP protocol that sshd speaks carries access and modification time as a pair. Setting
    // one means sending the other as well, and the old access time has to be the one sent.
    QCOMPARE(qint64(local.st_atime), accessed);
}

// The "call" column picks the client method in the test below; "time" has no branch of its own
// there and falls to the last else.
void SftpClientTest::failuresComeBackAsKinds_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("name");
    QTest::addColumn<SftpOutcomeKind>("kind");
    QTest::newRow("list a missing folder") << "list" << "missing" << SftpOutcomeKind::NotFound;
    QTest::newRow("stat a missing file") << "stat" << "missing.txt" << SftpOutcomeKind::NotFound;
    QTest::newRow("read a missing file") << "read" << "missing.txt" << SftpOutcomeKind::NotFound;
    QTest::newRow("read a file of root's") << "read" << "private/secret.txt" << SftpOutcomeKind::PermissionDenied;
    QTest::newRow("list a folder of root's") << "list" << "private" << SftpOutcomeKind::PermissionDenied;
    QTest::newRow("write into a folder of root's") << "write" << "private/new.txt" << SftpOutcomeKind::PermissionDenied;
    // The folder exists because the test body makes it before each row, so no earlier row is
    // needed.
    QTest::newRow("make a folder that is there") << "mkdir" << "private" << SftpOutcomeKind::Refused;
    QTest::newRow("time of a missing file") << "time" << "missing.txt" << SftpOutcomeKind::NotFound;
    // Put together from parts because a literal handed over as a C string would end at the NUL.
    // For the same reason the path must be refused and not cut down to "a".
    QTest::newRow("a name with NUL") << "stat" << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << SftpOutcomeKind::InvalidArgument;
}

void SftpClientTest::failuresComeBackAsKinds()
{
    QFETCH(QString, call);
    QFETCH(QString, name);
    QFETCH(SftpOutcomeKind, kind);
    const QString privateFolder = Path(QStringLiteral("private"));
    QVERIFY(TestFiles::Write(privateFolder + QStringLiteral("/secret.txt"), "root's"));
    // Only the owner, the account running the test, keeps any access. The folder is then closed to
    // the server's login user, and the file in it is closed as well.
    QFile::setPermissions(privateFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(privateFolder + QStringLiteral("/secret.txt"), QFile::ReadOwner | QFile::WriteOwner);

    SftpClient client;
    QVERIFY(client.Connect(Options()).IsOk());
    const QByteArray path = Bytes(Path(name));
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    SftpOutcome outcome;
    if (call == QLatin1String("list"))
        outcome = client.List(path).Outcome;
    else if (call == QLatin1String("stat"))
        outcome = client.Stat(path).Outcome;
    else if (call == QLatin1String("read"))
        outcome = client.ReadFile(path, 0, buffer).Outcome;
    else if (call == QLatin1String("write"))
        outcome = client.WriteFile(path, 0, buffer).Outcome;
    else if (call == QLatin1String("mkdir"))
        outcome = client.MakeFolder(path);
    else
        outcome = client.SetModificationTime(path, 1'000'000);
    QCOMPARE(outcome.Kind, kind);
    QVERIFY(!SftpOutcomeText(outcome).isEmpty());
    // A refused request leaves the session as it was.
    QVERIFY(client.IsConnected());
    // IsConnected() may be no more than a remembered state; a request that gets its answer shows
    // that the session still works.
    QVERIFY(client.Stat(Bytes(Server->Root())).IsOk());
}

void SftpClientTest::unknownHostKeyIsRefusedWithItsFingerprintBeforeAnyLogin()
{
    const QString empty = ClientDir->filePath(QStringLiteral("empty_known_hosts"));
    QVERIFY(TestFiles::Write(empty, "# nothing known\n"));
    SftpConnectOptions options = Options();
    // The second file does not exist. That has to count as knowing no keys, so the outcome is
    // still HostKeyUnknown.
    options.KnownHostsFiles = {empty, ClientDir->filePath(QStringLiteral("missing"))};
    // The log grows over all tests, so only what comes after this length belongs to the connects
    // made here.
    const qsizetype logged = Server->Log().size();

    SftpClient client;
    const SftpOutcome outcome = client.Connect(options);
    QCOMPARE(outcome.Kind, SftpOutcomeKind::HostKeyUnknown);
    // The fingerprint comes with the refusal, so a caller can show it and pin it for the next
    // attempt.
    QCOMPARE(outcome.Fingerprint, Server->HostKeyFingerprint());
    QCOMPARE(client.ServerFingerprint(), Server->HostKeyFingerprint());
    QVERIFY(SftpOutcomeText(outcome).contains(Server->HostKeyFingerprint()));
    QVERIFY(!client.IsConnected());
    // An unknown key is only reported; the client must not add it to the file by itself.
    QCOMPARE(TestFiles::Read(empty), QByteArray("# nothing known\n"));

    // Give sshd a moment to log the connection's end, then look: no user name, let alone a password.
    QTRY_VERIFY(Server->Log().mid(logged).contains(QStringLiteral("Disconnected from")));
    // Taken after the line about the connection's end has appeared, so a login request from that
    // connection would already be in it.
    const QString log = Server->Log().mid(logged);
    QVERIFY2(!log.contains(QStringLiteral("userauth-request")), qPrintable(log));
    QVERIFY(!log.contains(Server->User()));

    // The same server logs the login once the key is accepted.
    options.PinnedFingerprint = outcome.Fingerprint;
    // The known_hosts files still know nothing; the pin alone lets the key through. The same
    // client object is used again after its refused connect.
    QVERIFY(client.Connect(options).IsOk());
    // Shows that the server does log this text when a login happens; without it the check above
    // that it is absent would prove little.
    QTRY_VERIFY(Server->Log().mid(logged).contains(QStringLiteral("userauth-request for user ") + Server->User()));
}

void SftpClientTest::changedHostKeyIsRefusedAndNothingIsWritten()
{
    const QString changed = ClientDir->filePath(QStringLiteral("changed_known_hosts"));
    // A line for this server with a key it does not have, so the host is known but the key does
    // not match.
    const QByteArray before = Server->OtherKnownHostsLine();
    QVERIFY(TestFiles::Write(changed, before));
    SftpConnectOptions options = Options();
    options.KnownHostsFiles = {changed};
    const qsizetype logged = Server->Log().size();

    SftpClient client;
    const SftpOutcome outcome = client.Connect(options);
    QCOMPARE(outcome.Kind, SftpOutcomeKind::HostKeyChanged);
    QCOMPARE(outcome.Fingerprint, Server->HostKeyFingerprint());
    QVERIFY(SftpOutcomeText(outcome).contains(QStringLiteral("主机密钥已改变")));
    // The old entry stays: a changed key must neither replace it nor be added beside it.
    QCOMPARE(TestFiles::Read(changed), before);
    QTRY_VERIFY(Server->Log().mid(logged).contains(QStringLiteral("Disconnected from")));
    QVERIFY(!Server->Log().mid(logged).contains(QStringLiteral("userauth-request")));

    const QString revoked = ClientDir->filePath(QStringLiteral("revoked_known_hosts"));
    QVERIFY(TestFiles::Write(revoked, "@revoked " + Server->KnownHostsLine()));
    // The first file accepts this very key and the second revokes it. The revocation has to win,
    // so the client cannot stop at the first match.
    options.KnownHostsFiles = {KnownHosts, revoked};
    QCOMPARE(client.Connect(options).Kind, SftpOutcomeKind::HostKeyChanged);
}

void SftpClientTest::theKeyTypeKnownHostsListsIsTheOneAsked()
{
    // The server offers Ed25519 first; known_hosts knows only its ECDSA key.
    const QString ecdsaOnly = ClientDir->filePath(QStringLiteral("ecdsa_known_hosts"));
    QVERIFY(TestFiles::Write(ecdsaOnly, Server->EcdsaKnownHostsLine()));
    SftpConnectOptions options = Options();
    options.KnownHostsFiles = {ecdsaOnly};
    SftpClient client;
    const SftpOutcome outcome = client.Connect(options);
    QVERIFY2(outcome.IsOk(), qPrintable(SftpOutcomeText(outcome)));
    // Had the client accepted the server's first offer, Ed25519, the key would have been unknown.
    // It has to ask for the type that known_hosts lists.
    QCOMPARE(client.ServerFingerprint(), Server->EcdsaHostKeyFingerprint());

    // Without known_hosts the first key the server offers is the one shown.
    options.KnownHostsFiles.clear();
    // This connect is refused, as nothing vouches for the key, but the refusal still carries the
    // fingerprint.
    QCOMPARE(client.Connect(options).Fingerprint, Server->HostKeyFingerprint());
}

void SftpClientTest::pinnedFingerprintDecides_data()
{
    QTest::addColumn<bool>("rightPin");
    QTest::addColumn<bool>("knownHostsHasKey");
    QTest::addColumn<SftpOutcomeKind>("kind");
    QTest::newRow("right pin, key unknown otherwise") << true << false << SftpOutcomeKind::Ok;
    // A pin overrules known_hosts: the key is listed there, and the connect is refused all the
    // same.
    QTest::newRow("wrong pin, though known_hosts knows the key") << false << true << SftpOutcomeKind::HostKeyChanged;
}

void SftpClientTest::pinnedFingerprintDecides()
{
    QFETCH(bool, rightPin);
    QFETCH(bool, knownHostsHasKey);
    QFETCH(SftpOutcomeKind, kind);
    SftpConnectOptions options = Options();
    // With no files left, only the pin can vouch for the key.
    if (!knownHostsHasKey)
        options.KnownHostsFiles.clear();
    options.PinnedFingerprint = rightPin ? Server->HostKeyFingerprint()
                                         : QStringLiteral("SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    SftpClient client;
    const SftpOutcome outcome = client.Connect(options);
    QCOMPARE(outcome.Kind, kind);
    QCOMPARE(client.IsConnected(), outcome.IsOk());
}

// Password "right" stands for the server's real one, any other text is used as it is. An empty key
// column means that no key file is set.
void SftpClientTest::logins_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("key"); // "", "authorized" or "unknown"
    QTest::addColumn<QString>("keyPassphrase");
    QTest::addColumn<QString>("givenPassphrase");
    QTest::addColumn<SftpOutcomeKind>("kind");
    QTest::newRow("password") << "right" << "" << "" << "" << SftpOutcomeKind::Ok;
    QTest::newRow("wrong password") << "wrong" << "" << "" << "" << SftpOutcomeKind::AuthRefused;
    QTest::newRow("key file with its passphrase") << "" << "authorized" << "key phrase" << "key phrase" << SftpOutcomeKind::Ok;
    QTest::newRow("key file without a passphrase") << "" << "authorized" << "" << "" << SftpOutcomeKind::Ok;
    // The key would be accepted but cannot be opened, and there is no password to go on with. The
    // outcome is a refused login, not an error of another kind.
    QTest::newRow("key file, wrong passphrase") << "" << "authorized" << "key phrase" << "other" << SftpOutcomeKind::AuthRefused;
    // Both ways are tried within one connect: the server turns the key down, and the password then
    // has to get in.
    QTest::newRow("unknown key, then the password") << "right" << "unknown" << "" << "" << SftpOutcomeKind::Ok;
    QTest::newRow("unknown key, no password") << "" << "unknown" << "" << "" << SftpOutcomeKind::AuthRefused;
}

void SftpClientTest::logins()
{
    QFETCH(QString, password);
    QFETCH(QString, key);
    QFETCH(QString, keyPassphrase);
    QFETCH(QString, givenPassphrase);
    QFETCH(SftpOutcomeKind, kind);
    // Static because logins() runs once for every data row: the keys become login_key1, login_key2
    // and so on, and no row meets the key file of an earlier one.
    static int keys = 0;
    SftpConnectOptions options = Options();
    options.Password = password == QLatin1String("right") ? Server->Password() : password;
    if (!key.isEmpty()) {
        options.KeyFile = Server->MakeClientKey(
            QStringLiteral("login_key%1").arg(++keys), keyPassphrase, key == QLatin1String("authorized"));
        QVERIFY2(!options.KeyFile.isEmpty(), qPrintable(Server->ErrorText()));
        options.KeyPassphrase = givenPassphrase;
    }
    SftpClient client;
    const SftpOutcome outcome = client.Connect(options);
    QVERIFY2(outcome.Kind == kind, qPrintable(SftpOutcomeText(outcome)));
    QCOMPARE(client.IsConnected(), outcome.IsOk());
    // The login alone does not show that the SFTP session is usable; a listing does.
    if (outcome.IsOk())
        QVERIFY(client.List(Bytes(Server->Root())).IsOk());
}

void SftpClientTest::agentKeyLogsIn()
{
    SshTestAgent agent;
    QVERIFY2(agent.Start(), qPrintable(agent.ErrorText()));
    // The last argument tells the server whether to accept the key, so only the second of these
    // two can log in.
    const QString unauthorized = Server->MakeClientKey(QStringLiteral("agent_other"), {}, false);
    const QString authorized = Server->MakeClientKey(QStringLiteral("agent_key"), {}, true);
    // The agent offers the key the server does not know first.
    QVERIFY2(agent.Add(unauthorized), qPrintable(agent.ErrorText()));
    // The client has to go on to this key after the first is refused, and not give up on the
    // agent.
    QVERIFY2(agent.Add(authorized), qPrintable(agent.ErrorText()));
    SftpConnectOptions options = Options();
    // Without a password the agent's key is the only way in, so success proves that it was used.
    options.Password.clear();
    options.AgentSocket = agent.SocketPath();
    SftpClient client;
    const SftpOutcome outcome = client.Connect(options);
    QVERIFY2(outcome.IsOk(), qPrintable(SftpOutcomeText(outcome)));
    QVERIFY(client.List(Bytes(Server->Root())).IsOk());

    // An agent that is not there leaves the other ways in.
    options.AgentSocket = ClientDir->filePath(QStringLiteral("no-agent.sock"));
    // The missing agent itself is no error: the outcome is that of a login with nothing left to
    // try.
    QCOMPARE(client.Connect(options).Kind, SftpOutcomeKind::AuthRefused);
    options.Password = Server->Password();
    QVERIFY(client.Connect(options).IsOk());
}

void SftpClientTest::stalledAgentIsCancelledFromAnotherThread()
{
    SshTestAgent agent;
    QVERIFY2(agent.Start(), qPrintable(agent.ErrorText()));
    // The key has to be added before the stall, since adding it needs an agent that answers.
    QVERIFY(agent.Add(Server->MakeClientKey(QStringLiteral("stalled_agent_key"), {}, true)));
    agent.Stall();
    SftpConnectOptions options = Options();
    // The right password is still set by Options(). The cancel therefore has to end the whole
    // connect, not just the agent's part with the password tried next.
    options.AgentSocket = agent.SocketPath();
    SftpClient client;
    SftpClient::Timeouts timeouts;
    // Long enough that only the cancel can end the call this early.
    timeouts.ReplyMilliseconds = 20'000;
    client.SetTimeouts(timeouts);
    const CancelTokenPtr token = CancelToken::Create();
    // Set before Connect, so the token already covers the login.
    client.SetCancelToken(token);
    std::thread canceller([&token] {
        // Gives Connect time to reach the silent agent. A shorter wait could cancel before that
        // and would no longer test the stall.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        token->Cancel();
    });
    const SftpOutcome outcome = client.Connect(options);
    // Joined before any check: a failed QVERIFY2 returns at once, and destroying a thread that was
    // not joined ends the whole program.
    canceller.join();
    QVERIFY2(outcome.Kind == SftpOutcomeKind::Cancelled, qPrintable(SftpOutcomeText(outcome)));
    QVERIFY(!client.IsConnected());
}

void SftpClientTest::stalledServerIsCancelledFromAnotherThread()
{
    QVERIFY(Server->Serve(QStringLiteral("stalled.bin"), TestFiles::Pattern(64 * 1024 * 1024)));
    SftpClient client;
    SftpClient::Timeouts timeouts;
    // Long enough that only the cancel can end the call this early.
    timeouts.ReplyMilliseconds = 20'000;
    client.SetTimeouts(timeouts);
    const CancelTokenPtr token = CancelToken::Create();
    client.SetCancelToken(token);
    QVERIFY(client.Connect(Options()).IsOk());
    // Stalled only after the login, so it is ReadFile that hangs and not Connect.
    Server->StallSessions();

    std::thread canceller([&token] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        token->Cancel();
    });
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    const SftpResult<qint64> read = client.ReadFile(Bytes(Path(QStringLiteral("stalled.bin"))), 0, sink);
    // Joined before the checks, which may return early; the thread also uses the token by
    // reference and must end before it goes.
    canceller.join();
    QCOMPARE(read.Outcome.Kind, SftpOutcomeKind::Cancelled);
    // A cancelled read gives up the connection, unlike a refused request, which keeps it. Later
    // calls then report NotConnected without reconnecting by themselves.
    QVERIFY(!client.IsConnected());
    QCOMPARE(client.List(Bytes(Server->Root())).Outcome.Kind, SftpOutcomeKind::NotConnected);
    // The token stays cancelled: a new connect ends at once too.
    QCOMPARE(client.Connect(Options()).Kind, SftpOutcomeKind::Cancelled);
    // Has to come before the last connect, which needs a server that answers. The connect above is
    // expected to end without one.
    Server->ResumeSessions();

    // A fresh token reaches the server again.
    const CancelTokenPtr next = CancelToken::Create();
    // A cancelled token is not reset but replaced; the same client can go on with the new one.
    client.SetCancelToken(next);
    QVERIFY(client.Connect(Options()).IsOk());
}

void SftpClientTest::parallelReadsOnSeveralSessions()
{
    constexpr int Sessions = 4;
    QList<QByteArray> contents;
    for (int index = 0; index < Sessions; ++index) {
        // Length and starting byte differ from file to file, so data that strays between sessions
        // is noticed. For index 2 the size is 4194304 + 2000 - 2 = 4196302 bytes.
        contents << TestFiles::Pattern(4 * 1024 * 1024 + index * 1000).mid(index);
        QVERIFY(Server->Serve(QStringLiteral("parallel%1.bin").arg(index), contents.last()));
    }
    const SftpConnectOptions options = Options();
    // Made at full size before the threads start, so each writes to its own element and nothing
    // grows meanwhile. The lists must not be copied while the threads run: a shared QList detaches
    // on write, here from several threads at once.
    QList<QByteArray> received(Sessions);
    // Starts as a failure, so an element that no thread has set cannot pass for a success.
    QList<SftpOutcomeKind> kinds(Sessions, SftpOutcomeKind::Refused);
    std::vector<std::thread> threads;
    for (int index = 0; index < Sessions; ++index) {
        // The index is captured by value because the loop goes on changing it. The rest is
        // captured by reference and stays alive until the joins below.
        threads.emplace_back([&, index] {
            // Every thread has a client of its own; only the options are shared, and they are just
            // read.
            SftpClient client;
            SftpOutcome outcome = client.Connect(options);
            QBuffer sink;
            sink.open(QIODevice::WriteOnly);
            if (outcome.IsOk())
                outcome = client.ReadFile(Bytes(Path(QStringLiteral("parallel%1.bin").arg(index))), 0, sink).Outcome;
            // Results are stored and compared after the joins, on the test's own thread, because a
            // failing QCOMPARE in here would only return from the lambda.
            kinds[index] = outcome.Kind;
            received[index] = sink.data();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int index = 0; index < Sessions; ++index) {
        QCOMPARE(kinds[index], SftpOutcomeKind::Ok);
        QVERIFY(received[index] == contents[index]);
    }
}

void SftpClientTest::connectsOverIpv6()
{
    SshTestServer server;
    // A machine without IPv6 on its loopback is no fault of the client, so the test is skipped
    // there and does not fail.
    if (!server.Start(true))
        QSKIP(qPrintable(QStringLiteral("no sshd on ::1: ") + server.ErrorText()));
    const QString knownHosts = ClientDir->filePath(QStringLiteral("known_hosts6"));
    QVERIFY(TestFiles::Write(knownHosts, server.KnownHostsLine()));
    // Filled by hand because Options() describes the shared server, whose address and key are not
    // those of this one.
    SftpConnectOptions options;
    options.Host = server.Host();
    options.Port = server.Port();
    options.User = server.User();
    options.Password = server.Password();
    options.AgentSocket.clear();
    options.KnownHostsFiles = {knownHosts};
    SftpClient client;
    const SftpOutcome outcome = client.Connect(options);
    QVERIFY2(outcome.IsOk(), qPrintable(SftpOutcomeText(outcome)));
    QVERIFY(client.List(Bytes(server.Root())).IsOk());
}

// Without root or sshd the whole test is reported as skipped, with the reason.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // Asked before the test object exists, so no server is started when the tests cannot run.
    if (const QString reason = SshTestServer::SkipReason(); !reason.isEmpty()) {
        std::fprintf(stderr, "SKIP: %s\n", qPrintable(reason));
        return 77;
    }
    SftpClientTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_SftpClient.moc"
