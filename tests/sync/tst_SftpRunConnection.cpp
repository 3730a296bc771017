/*
 * Drives SFTP connections against a real sshd on the same machine, so that what a connection
 * lists, reads, writes and refuses can be compared with the files on disk. One server, started
 * before the first test, serves the whole suite, and its known_hosts line is written to a file
 * that the default connect options name. A typical test lays files under the server's root,
 * connects, makes its requests with paths as raw bytes and checks the results. Two tests bring in
 * further threads, one to abort a stalled read and one to fetch several files at once. A test may
 * leave the server's sessions stalled, so they are resumed after each test function.
 */
#include "ftp/CancelToken.h"
#include "jobs/SyncJob.h"
#include "support/SshTestServer.h"
#include "support/TestFiles.h"
#include "sync/SftpRunConnection.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <utime.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

// The server's files lie on this machine, so the file system's own encoding gives the very bytes
// that name them over SFTP.
QByteArray Bytes(const QString& path)
{
    return QFile::encodeName(path);
}

// Reads the open file to its end in pieces of the given size.
RemoteResult ReadToEnd(RunConnection& connection, qint64 piece, QByteArray* bytes)
{
    // May stay uninitialized because just the first count bytes are used after a read.
    QByteArray buffer(piece, Qt::Uninitialized);
    for (;;) {
        qint64 count = 0;
        // A failed read is handed back at once, without closing the file.
        if (const RemoteResult read = connection.Read(buffer.data(), buffer.size(), &count); !read)
            return read;
        // Success with a count of zero marks the end of the file. The close then supplies the
        // result, so a close that fails makes the whole read fail.
        if (count == 0)
            return connection.CloseFile();
        bytes->append(buffer.constData(), count);
    }
}

} // namespace

// A run's connection over SFTP against a real sshd: what the walk and the
// transfers ask of it, each answer a result of its kind.
class SftpRunConnectionTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void listGivesExactTimesAndLinksAsWhatTheyLeadTo();
    void aLinkLoopLeadsBackToAFolderOfTheSameIdentity();
    void readStartsAtTheOffsetAndABrokenOffReadLeavesTheConnectionUsable();
    void writtenFileIsStoredAndItsTimeSetAndReadToTheSecond();
    void refusalsAndBrokenConnectionsAreTold_data();
    void refusalsAndBrokenConnectionsAreTold();
    void hostKeyThatIsNotTrustedEndsTheConnectBeforeAnyLogin_data();
    void hostKeyThatIsNotTrustedEndsTheConnectBeforeAnyLogin();
    void stalledServerIsAbortedFromAnotherThread();
    void furtherConnectionsMoveFilesInParallel();

private:
    SftpConnectOptions Base() const;
    SyncJob Login() const;
    QString Path(const QString& name) const { return Server->Root() + QLatin1Char('/') + name; }
    // Gives null when the login fails, so a caller has to check the pointer before using it.
    std::unique_ptr<SftpRunConnection> Connected();

    // Stays null when the suite is skipped, which is why both clean-up functions test it first.
    std::unique_ptr<SshTestServer> Server;
    QTemporaryDir ClientDir;
    QString KnownHosts;
};

void SftpRunConnectionTest::initTestCase()
{
    // A skip here keeps the test functions from running, but cleanupTestCase still runs.
    if (const QString reason = SshTestServer::SkipReason(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    Server = std::make_unique<SshTestServer>();
    QVERIFY2(Server->Start(), qPrintable(Server->ErrorText()));
    KnownHosts = ClientDir.filePath(QStringLiteral("known_hosts"));
    QVERIFY(TestFiles::Write(KnownHosts, Server->KnownHostsLine()));
}

void SftpRunConnectionTest::cleanupTestCase()
{
    // Names that are no text are beyond QTemporaryDir's clean-up.
    if (Server)
        TestFiles::ClearFolder(Server->Root());
    // Goes last, since clearing the folder above still asks the server for its root.
    Server.reset();
}

void SftpRunConnectionTest::cleanup()
{
    // Runs after a failed test as well, so a test that stalls the sessions needs no resume on its
    // own way out, even when a check returns early.
    if (Server)
        Server->ResumeSessions();
}

SftpConnectOptions SftpRunConnectionTest::Base() const
{
    SftpConnectOptions options;
    // Without an agent socket the login rests on the password that Login() supplies.
    options.AgentSocket.clear();
    options.KnownHostsFiles = {KnownHosts};
    return options;
}

SyncJob SftpRunConnectionTest::Login() const
{
    // Pins no host key, so trust has to come from the known_hosts files in the connect options.
    SyncJob job;
    job.Protocol = JobProtocol::Sftp;
    job.Host = Server->Host();
    job.Port = Server->Port();
    job.User = Server->User();
    job.Pass = Server->Password();
    return job;
}

 std::unique_ptr<SftpRunConnection> SftpRunConnectionTest::Connected()
{
    auto connection = std::make_unique<SftpRunConnection>(Base());
    const RemoteResult connected = connection->Connect(Login());
    // The caller sees just a null pointer, so the reason is logged here before it is lost.
    if (!connected) {
        qWarning("connect: %s", qPrintable(connected.Text));
        return nullptr;
    }
    return connection;
}

void SftpRunConnectionTest::listGivesExactTimesAndLinksAsWhatTheyLeadTo()
{
    const QString folder = Path(QStringLiteral("walk"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
    QVERIFY(TestFiles::Write(folder + QStringLiteral("/a.txt"), TestFiles::Pattern(1234)));
    // The two bytes B1 B8 are not valid UTF-8, so this name cannot be shown as it stands; the
    // listing is expected to escape it as %B1%B8 and keep the raw bytes beside it.
    QVERIFY(TestFiles::WriteNamed(folder, "\xb1\xb8.txt", "gbk"));
    const qint64 seconds = 1'500'000'123;
    const utimbuf times {seconds, seconds};
    QCOMPARE(utime(Bytes(folder + QStringLiteral("/a.txt")).constData(), &times), 0);
    // The link targets are relative and count from the folder the link lies in. The raw target
    // checked below is this stored text, "sub", not a resolved path.
    QVERIFY(QFile::link(QStringLiteral("sub"), folder + QStringLiteral("/to-sub")));
    QVERIFY(QFile::link(QStringLiteral("a.txt"), folder + QStringLiteral("/to-a")));
    QVERIFY(QFile::link(QStringLiteral("nowhere"), folder + QStringLiteral("/dangling")));
    QCOMPARE(mkfifo(Bytes(folder + QStringLiteral("/pipe")).constData(), 0644), 0);
    Server->Chown(folder);

    const std::unique_ptr<SftpRunConnection> connection = Connected();
    QVERIFY(connection);
    QList<FtpFindRecord> records;
    const RemoteResult listed = connection->List(Bytes(folder), &records);
    QVERIFY2(listed, qPrintable(listed.Text));
    // The map sorts by name, so the order in which the server lists entries does not matter. '%'
    // sorts before the letters, which puts the escaped name first in the expected list.
    QMap<QString, FtpFindRecord> byName;
    for (const FtpFindRecord& record : std::as_const(records))
        byName.insert(record.Name, record);
    // Neither a link that leads nowhere nor a pipe is anything to sync.
    QCOMPARE(byName.keys(), (QStringList {QStringLiteral("%B1%B8.txt"), QStringLiteral("a.txt"), QStringLiteral("sub"),
                                QStringLiteral("to-a"), QStringLiteral("to-sub")}));
    const FtpFindRecord file = byName[QStringLiteral("a.txt")];
    QVERIFY(!file.IsDirectory && !file.IsLink);
    QCOMPARE(file.Size, 1234);
    QVERIFY(file.HasExactTime);
    QCOMPARE(file.ExactTime.toSecsSinceEpoch(), seconds);
    QVERIFY(byName[QStringLiteral("%B1%B8.txt")].NameEscaped);
    QCOMPARE(byName[QStringLiteral("%B1%B8.txt")].RawName, QByteArray("\xb1\xb8.txt"));
    // Both flags are set at once: IsLink speaks of the entry itself, IsDirectory of what it leads
    // to.
    QVERIFY(byName[QStringLiteral("to-sub")].IsLink && byName[QStringLiteral("to-sub")].IsDirectory);
    QCOMPARE(byName[QStringLiteral("to-sub")].RawLinkTarget, QByteArray("sub"));
    QVERIFY(byName[QStringLiteral("to-a")].IsLink && !byName[QStringLiteral("to-a")].IsDirectory);
    // The size is that of a.txt. The link's own size would be 5, the length of its target text.
    QCOMPARE(byName[QStringLiteral("to-a")].Size, 1234);

    QDateTime utc;
    // Asked of the link, but the answer has to be the time set on a.txt; the link itself was made
    // just now and would give a far later one.
    QVERIFY(connection->ExactTime(Bytes(folder + QStringLiteral("/to-a")), true, &utc));
    QCOMPARE(utc.toSecsSinceEpoch(), seconds);
    QCOMPARE(connection->SizeOf(Bytes(folder + QStringLiteral("/a.txt"))), 1234);
}

void SftpRunConnectionTest::aLinkLoopLeadsBackToAFolderOfTheSameIdentity()
{
    const QString folder = Path(QStringLiteral("loop"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/inner")));
    // From inside inner, ".." is the loop folder, so inner/up/inner/up and so on never ends for a
    // walk that follows links without comparing identities.
    QVERIFY(QFile::link(QStringLiteral(".."), folder + QStringLiteral("/inner/up")));
    Server->Chown(folder);
    const std::unique_ptr<SftpRunConnection> connection = Connected();
    QVERIFY(connection);
    QByteArray top;
    QByteArray again;
    QByteArray inner;
    QVERIFY(connection->FolderIdentity(Bytes(folder), &top));
    QVERIFY(connection->FolderIdentity(Bytes(folder + QStringLiteral("/inner/up")), &again));
    QVERIFY(connection->FolderIdentity(Bytes(folder + QStringLiteral("/inner")), &inner));
    QCOMPARE(again, top);
    // Guards against an identity that is the same for all folders, which would satisfy the
    // comparison above and cut a walk at its first subfolder.
    QVERIFY(inner != top);
    // The identity here is the word "path:" and the folder's canonical path, so two routes to one
    // folder give equal bytes.
    QCOMPARE(top, "path:" + Bytes(QDir(folder).canonicalPath()));
    QByteArray resolved;
    // Goes into inner, back up through the link and into inner again; resolving has to drop the
    // detour and give the plain path of inner.
    QVERIFY(connection->ResolveFolder(Bytes(folder + QStringLiteral("/inner/up/inner")), &resolved));
    QCOMPARE(resolved, Bytes(QDir(folder + QStringLiteral("/inner")).canonicalPath()));
}

void SftpRunConnectionTest::readStartsAtTheOffsetAndABrokenOffReadLeavesTheConnectionUsable()
{
    const QByteArray content = TestFiles::Pattern(9 * 1024 * 1024 + 17);
    QVERIFY(Server->Serve(QStringLiteral("resume.bin"), content));
    const std::unique_ptr<SftpRunConnection> connection = Connected();
    QVERIFY(connection);
    const QByteArray path = Bytes(Path(QStringLiteral("resume.bin")));

    // Broken off after one piece: the next request is answered.
    qint64 from = -1;
    QVERIFY(connection->OpenForReading(path, 0, &from));
    QByteArray piece(64 * 1024, Qt::Uninitialized);
    qint64 count = 0;
    QVERIFY(connection->Read(piece.data(), piece.size(), &count));
    QCOMPARE(count, piece.size());
    QVERIFY(piece == content.left(piece.size()));
    // Closes with all but the first 64 KiB unread. The listing after it uses the same session, so
    // it would fail if the abandoned read had left the session out of step.
    QVERIFY(connection->CloseFile());
    QList<FtpFindRecord> records;
    QVERIFY(connection->List(Bytes(Server->Root()), &records));

    // A partial copy of 5 MiB and 3 bytes goes on from there.
    const qint64 offset = 5 * 1024 * 1024 + 3;
    QVERIFY(connection->OpenForReading(path, offset, &from));
    // The connection reports where it really starts. Appending to a partial copy is right just
    // when this equals the requested offset; otherwise bytes would be doubled or missing.
    QCOMPARE(from, offset);
    QByteArray rest;
    // From the offset 4 MiB and 14 bytes remain, no multiple of 64 KiB, so the end of the file
    // falls inside a piece.
    const RemoteResult read = ReadToEnd(*connection, 64 * 1024, &rest);
    QVERIFY2(read, qPrintable(read.Text));
    QVERIFY(rest == content.mid(offset));
}

void SftpRunConnectionTest::writtenFileIsStoredAndItsTimeSetAndReadToTheSecond()
{
    const QByteArray content = TestFiles::Pattern(6 * 1024 * 1024 + 5);
    QVERIFY(QDir().mkpath(Path(QStringLiteral("up"))));
    Server->Chown(Path(QStringLiteral("up")));
    const std::unique_ptr<SftpRunConnection> connection = Connected();
    QVERIFY(connection);
    QVERIFY(connection->MakeFolder(Bytes(Path(QStringLiteral("up/new")))));
    const QByteArray path = Bytes(Path(QStringLiteral("up/new/sent.bin")));
    // An older, longer file in the way is emptied first.
    QVERIFY(Server->Serve(QStringLiteral("up/new/sent.bin"), QByteArray(8 * 1024 * 1024, 'x')));
    // The old file is 8 MiB and the new content 6 MiB and 5 bytes. If opening did not empty it,
    // nearly 2 MiB of 'x' would remain behind the new bytes.
    QVERIFY(connection->OpenForWriting(path));
    // 6 MiB make 128 pieces of 48 KiB, and the 129th write carries the 5 bytes left over; qMin
    // keeps that one from running past the end of the content.
    for (qint64 at = 0; at < content.size(); at += 48 * 1024) {
        const RemoteResult written = connection->Write(content.constData() + at, qMin<qint64>(48 * 1024, content.size() - at));
        QVERIFY2(written, qPrintable(written.Text));
    }
    // The close has to succeed too before the stored bytes are compared.
    const RemoteResult closed = connection->CloseFile();
    QVERIFY2(closed, qPrintable(closed.Text));
    QVERIFY(TestFiles::Read(Path(QStringLiteral("up/new/sent.bin"))) == content);

    const QDateTime time = QDateTime::fromSecsSinceEpoch(1'600'000'007, Qt::UTC);
    QVERIFY(connection->SetTime(path, time));
    QCOMPARE(QFileInfo(Path(QStringLiteral("up/new/sent.bin"))).lastModified().toSecsSinceEpoch(), time.toSecsSinceEpoch());
    QDateTime told;
    QVERIFY(connection->ExactTime(path, false, &told));
    // Compares whole moments, so a stray fraction of a second in the answer would fail here,
    // though not in the comparison of seconds above.
    QCOMPARE(told, time);
}

// The request texts are matched by the test function. One that it does not know falls through to
// the NUL case, so a new row needs a branch of its own there.
void SftpRunConnectionTest::refusalsAndBrokenConnectionsAreTold_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<RemoteResultKind>("kind");
    QTest::newRow("a file that is not there") << "read missing" << RemoteResultKind::Refused;
    QTest::newRow("a folder that is there") << "make existing" << RemoteResultKind::Refused;
    QTest::newRow("a time of a file that is not there") << "time missing" << RemoteResultKind::Refused;
    QTest::newRow("a name with NUL") << "encode NUL" << RemoteResultKind::Refused;
}

void SftpRunConnectionTest::refusalsAndBrokenConnectionsAreTold()
{
    QFETCH(QString, request);
    QFETCH(RemoteResultKind, kind);
    const std::unique_ptr<SftpRunConnection> connection = Connected();
    QVERIFY(connection);
    const QByteArray missing = Bytes(Path(QStringLiteral("missing.bin")));
    RemoteResult result;
    if (request == QLatin1String("read missing")) {
        qint64 from = 0;
        result = connection->OpenForReading(missing, 0, &from);
    } else if (request == QLatin1String("make existing")) {
        result = connection->MakeFolder(Bytes(Server->Root()));
    } else if (request == QLatin1String("time missing")) {
        QDateTime utc;
        result = connection->ExactTime(missing, false, &utc);
    } else {
        QByteArray bytes;
        // A C string ends at its first NUL, so this name would shrink to "a" and mean another
        // file; the encoding has to refuse it.
        result = connection->Encode(QStringLiteral("a") + QChar(0), &bytes);
    }
    QCOMPARE(result.Kind, kind);
    QVERIFY(!result.Text.isEmpty());
    // A refusal leaves the session as it was.
    QVERIFY(connection->IsConnected());
    QList<FtpFindRecord> records;
    QVERIFY(connection->List(Bytes(Server->Root()), &records));
}

void SftpRunConnectionTest::hostKeyThatIsNotTrustedEndsTheConnectBeforeAnyLogin_data()
{
    // Serves as a switch. Empty stands for an empty known_hosts file, and other bytes, whatever
    // they are, for a line with a different key.
    QTest::addColumn<QByteArray>("knownHosts");
    QTest::addColumn<SftpOutcomeKind>("kind");
    QTest::newRow("unknown") << QByteArray() << SftpOutcomeKind::HostKeyUnknown;
    QTest::newRow("changed") << QByteArray("other") << SftpOutcomeKind::HostKeyChanged;
}

void SftpRunConnectionTest::hostKeyThatIsNotTrustedEndsTheConnectBeforeAnyLogin()
{
    QFETCH(QByteArray, knownHosts);
    QFETCH(SftpOutcomeKind, kind);
    const QString file = ClientDir.filePath(QStringLiteral("untrusted_hosts"));
    QVERIFY(TestFiles::Write(file, knownHosts.isEmpty() ? QByteArray() : Server->OtherKnownHostsLine()));
    SftpConnectOptions base = Base();
    base.KnownHostsFiles = {file};
    SftpRunConnection connection(base);
    // The log is shared by the suite, so its length now marks where the entries of this connect
    // begin.
    const qsizetype logged = Server->Log().size();
    const RemoteResult connected = connection.Connect(Login());
    QCOMPARE(connected.Kind, RemoteResultKind::Broken);
    // The result's kind just says the connection is broken; the reason, an unknown or a changed
    // key, has to be asked of the connection.
    QCOMPARE(connection.LastConnectKind(), kind);
    QCOMPARE(connection.ServerFingerprint(), Server->HostKeyFingerprint());
    QVERIFY2(connected.Text.contains(Server->HostKeyFingerprint()), qPrintable(connected.Text));
    // The server logs in its own time, so this waits for the end of the session to appear. Checked
    // before that, the missing login request below would prove nothing.
    QTRY_VERIFY(Server->Log().mid(logged).contains(QStringLiteral("Disconnected from")));
    QVERIFY(!Server->Log().mid(logged).contains(QStringLiteral("userauth-request")));

    // The pin the window stores on trust lets the same login in.
    SyncJob pinned = Login();
    // The known_hosts file is still the empty one, so it is the pin that makes the second connect
    // succeed, on the same object whose first connect failed.
    pinned.SSHHostKey = connection.ServerFingerprint();
    if (kind == SftpOutcomeKind::HostKeyUnknown)
        QVERIFY(connection.Connect(pinned));
}

void SftpRunConnectionTest::stalledServerIsAbortedFromAnotherThread()
{
    QVERIFY(Server->Serve(QStringLiteral("stalled.bin"), TestFiles::Pattern(32 * 1024 * 1024)));
    SftpClient::Timeouts timeouts;
    // Long enough that only the abort can end the read this early.
    timeouts.ReplyMilliseconds = 120'000;
    SftpRunConnection connection(Base(), timeouts);
    connection.SetCancelToken(CancelToken::Create());
    QVERIFY(connection.Connect(Login()));
    qint64 from = 0;
    QVERIFY(connection.OpenForReading(Bytes(Path(QStringLiteral("stalled.bin"))), 0, &from));
    // Stalls after the open has succeeded, so the read is what gets stuck. Pieces already on their
    // way may still arrive, which is why the amount read is not checked.
    Server->StallSessions();
    std::thread aborter([&connection] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        connection.Abort();
    });
    QByteArray read;
    const RemoteResult result = ReadToEnd(connection, 64 * 1024, &read);
    // Joined before the checks, because a failing check returns at once and destroying a thread
    // that was not joined ends the program.
    aborter.join();
    QCOMPARE(result.Kind, RemoteResultKind::Broken);
    QVERIFY(!connection.IsConnected());
}

void SftpRunConnectionTest::furtherConnectionsMoveFilesInParallel()
{
    constexpr int Connections = 3;
    QList<QByteArray> contents;
    for (int index = 0; index < Connections; ++index) {
        // Both length and start vary: index 2 gives 3 MiB and 1996 bytes, beginning two bytes into
        // the pattern, so files swapped between connections would be noticed.
        contents << TestFiles::Pattern(3 * 1024 * 1024 + index * 999).mid(index);
        QVERIFY(Server->Serve(QStringLiteral("parallel%1.bin").arg(index), contents.last()));
    }
    // This one never connects itself; it is there to supply the others with its options.
    const SftpRunConnection first(Base());
    std::vector<std::unique_ptr<RunConnection>> connections;
    for (int index = 0; index < Connections; ++index)
        connections.push_back(first.Another());
    // Sized before the threads start, so each thread writes to its own element and none makes a
    // list grow under the others.
    QList<QByteArray> received(Connections);
    QList<QString> failures(Connections);
    std::vector<std::thread> threads;
    const SyncJob login = Login();
    for (int index = 0; index < Connections; ++index) {
        // The index is captured by value because the loop moves on while the thread runs. The
        // checks are left to the main thread, since a failing one would merely return from this
        // function.
        threads.emplace_back([&, index] {
            RunConnection& connection = *connections[size_t(index)];
            qint64 from = 0;
            RemoteResult result = connection.Connect(login);
            if (result)
                result = connection.OpenForReading(Bytes(Path(QStringLiteral("parallel%1.bin").arg(index))), 0, &from);
            if (result)
                result = ReadToEnd(connection, 256 * 1024, &received[index]);
            // An empty text stands for success in the check below. After a failure the later steps
            // are skipped and the first error text is kept.
            failures[index] = result.Text;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int index = 0; index < Connections; ++index) {
        QCOMPARE(failures[index], QString());
        QVERIFY(received[index] == contents[index]);
    }
}

QTEST_GUILESS_MAIN(SftpRunConnectionTest)
#include "tst_SftpRunConnection.moc"
