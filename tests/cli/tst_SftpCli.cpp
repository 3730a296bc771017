/*
 * Runs the tarnwell-sync program as a child process against a local sshd and checks its exit
 * status, its output, the job file and the server's log. initTestCase starts one server for the
 * whole class and puts a file, a folder and two links into it; init gives each test row a new Work
 * folder with an empty home. Sync builds the child's environment, so passwords, passphrases and
 * known hosts are those the test sets. The tests share the server and its log, which is why they
 * look at the part of the log written since they began.
 */
#include "platform/ProfileFile.h"
#include "support/ProgramRun.h"
#include "support/SshTestServer.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// tarnwell-sync's SFTP side against a real sshd: add stores an SFTP job, ls
// lists a folder, and a host key that is unknown or changed is refused
// before any login, saying what to do.
class SftpCliTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls these by name: initTestCase once, init before each row, and a _data function
    // to fill the rows of the test it is named after.
    void initTestCase();
    void init();
    void cleanupTestCase();

    void addStoresAnSftpJobWithItsKeys();
    void addRefusesSshOptionsThatDoNotFit_data();
    void addRefusesSshOptionsThatDoNotFit();
    void lsListsAFolderOfAnSftpServer_data();
    void lsListsAFolderOfAnSftpServer();
    void unknownHostKeyIsRefusedNamingTheOptionToGive();
    void changedHostKeyIsRefusedLoudlyAndKnownHostsStaysAsItWas_data();
    void changedHostKeyIsRefusedLoudlyAndKnownHostsStaysAsItWas();

private:
    // HOME is the test's own, so ~/.ssh/known_hosts is what the test writes.
    ProgramResult Sync(const QStringList& arguments, const QString& password = {}, const QString& passphrase = {});
    QString JobFilePath() const { return Work->filePath(QStringLiteral("tarnwell.INI")); }
    QString KnownHostsPath() const { return Work->filePath(QStringLiteral("home/.ssh/known_hosts")); }
    QString Value(const QString& key) const
    {
        // The two placeholders keep an absent key apart from an empty one and from a file that
        // does not load, so a failed comparison shows which it was.
        ProfileFile file;
        return file.Load(JobFilePath(), "GBK") ? file.GetString(QStringLiteral("Job00"), key, QStringLiteral("<missing>"))
                                               : QStringLiteral("<unreadable>");
    }
    QStringList ServerAddress() const
    {
        // The host stands last because ls takes it by position; a folder appended to this list
        // then follows it as the next argument.
        return {QStringLiteral("--port"), QString::number(Server->Port()), QStringLiteral("--user"), Server->User(),
            Server->Host()};
    }

    // Private lasts for the whole class, while Work is replaced by init before each row.
    QTemporaryDir Private;
    std::unique_ptr<QTemporaryDir> Work;
    std::unique_ptr<SshTestServer> Server;
    QString KeyFile;
};

void SftpCliTest::initTestCase()
{
    QVERIFY(Private.isValid());
    const QString machineId = Private.filePath(QStringLiteral("machine-id"));
    QVERIFY(TestFiles::Write(machineId, "5b1f0c7e9d2a4b3c8e6f7a1b2c3d4e5f\n"));
    // Set in this process, since Sync starts from its environment and so hands the variable on to
    // the children.
    qputenv("TARNWELL_MACHINE_ID_FILE", machineId.toLocal8Bit());
    // A skip here skips the whole class, so a machine that cannot run the server reports a reason
    // and no failures.
    if (const QString reason = SshTestServer::SkipReason(); !reason.isEmpty())
        QSKIP(qPrintable(reason));
    Server = std::make_unique<SshTestServer>();
    QVERIFY2(Server->Start(), qPrintable(Server->ErrorText()));
    KeyFile = Server->MakeClientKey(QStringLiteral("cli_key"), QStringLiteral("key words"));
    QVERIFY2(!KeyFile.isEmpty(), qPrintable(Server->ErrorText()));
    QVERIFY(TestFiles::Write(Server->Root() + QStringLiteral("/listed/a.txt"), "hello"));
    QVERIFY(QDir().mkpath(Server->Root() + QStringLiteral("/listed/sub")));
    // One link leads to the file of 5 bytes, the other to nothing; the listing test expects the
    // first to show as a file of 5 bytes and the second to be absent.
    QVERIFY(QFile::link(QStringLiteral("a.txt"), Server->Root() + QStringLiteral("/listed/to-a")));
    QVERIFY(QFile::link(QStringLiteral("nowhere"), Server->Root() + QStringLiteral("/listed/dangling")));
    Server->Chown(Server->Root() + QStringLiteral("/listed"));
}

void SftpCliTest::init()
{
    // Assigning the new folder deletes the one before, and with it the job file and known_hosts of
    // the last row.
    Work = std::make_unique<QTemporaryDir>();
    QVERIFY(Work->isValid());
    QVERIFY(QDir().mkpath(Work->filePath(QStringLiteral("home/.ssh"))));
}

void SftpCliTest::cleanupTestCase()
{
    Server.reset();
}

ProgramResult SftpCliTest::Sync(const QStringList& arguments, const QString& password, const QString& passphrase)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Taken out before anything is added, so that neither the caller's own passwords nor a running
    // SSH agent can log in where a test expects its own credentials to be used.
    for (const char* name : {"TARNWELL_PASSWORD", "TARNWELL_KEY_PASSPHRASE", "SSH_AUTH_SOCK"})
        environment.remove(QString::fromLatin1(name));
    if (!password.isEmpty())
        environment.insert(QStringLiteral("TARNWELL_PASSWORD"), password);
    if (!passphrase.isEmpty())
        environment.insert(QStringLiteral("TARNWELL_KEY_PASSPHRASE"), passphrase);
    environment.insert(QStringLiteral("HOME"), Work->filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), Work->filePath(QStringLiteral("config")));
    // JobRunLock keeps its files in this folder alone when the variable is set, so the runs of a
    // test cannot meet the locks of a Tarnwell in use on the machine.
    environment.insert(QStringLiteral("TARNWELL_RUNTIME_DIR"), Work->filePath(QStringLiteral("runtime")));
    return RunProgram(QStringLiteral(TARNWELL_SYNC_PROGRAM), QStringList {QStringLiteral("--job-file"), JobFilePath()} + arguments,
        environment, Work->path());
}

void SftpCliTest::addStoresAnSftpJobWithItsKeys()
{
    // No --port is given, so the 22 expected below is the program's own choice for --sftp, and the
    // password stays unset because the job logs in with a key.
    const ProgramResult added = Sync({QStringLiteral("add"), QStringLiteral("--sftp"), QStringLiteral("--host"), Server->Host(),
                                         QStringLiteral("--user"), Server->User(), QStringLiteral("--remote"), QStringLiteral("listed"),
                                         QStringLiteral("--local"), Work->filePath(QStringLiteral("local")), QStringLiteral("--down"),
                                         QStringLiteral("--interval"), QStringLiteral("1h"), QStringLiteral("--ssh-host-key"),
                                         Server->HostKeyFingerprint(), QStringLiteral("--ssh-key"), KeyFile},
        {}, QStringLiteral("key words"));
    QVERIFY2(added.Status == 0, qPrintable(added.Err));
    QCOMPARE(added.Out, QStringLiteral("0\n"));
    QCOMPARE(Value(QStringLiteral("Protocol")), QStringLiteral("sftp"));
    QCOMPARE(Value(QStringLiteral("Port")), QStringLiteral("22"));
    QCOMPARE(Value(QStringLiteral("SSHHostKey")), Server->HostKeyFingerprint());
    QCOMPARE(Value(QStringLiteral("SSHKeyFile")), KeyFile);
    // The passphrase must be stored in its protected form; the search through the raw bytes below
    // makes sure that the clear text stands nowhere else in the file.
    QVERIFY(Value(QStringLiteral("SSHKeyPass")).startsWith(QStringLiteral("TWP1:")));
    // The key has to be there and empty: an absent one would come back as the placeholder and fail
    // the comparison.
    QCOMPARE(Value(QStringLiteral("Pass")), QString());
    QVERIFY(!TestFiles::Read(JobFilePath()).contains("key words"));
    // FTPS lives in the TLS key, which an SFTP job has no need of.
    QCOMPARE(Value(QStringLiteral("TLS")), QStringLiteral("<missing>"));
}

void SftpCliTest::addRefusesSshOptionsThatDoNotFit_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a host key without --sftp") << QStringList {QStringLiteral("--ssh-host-key"), QStringLiteral("SHA256:x")}
                                               << "need --sftp";
    QTest::newRow("a key file without --sftp") << QStringList {QStringLiteral("--ssh-key"), QStringLiteral("/etc/hostname")}
                                               << "need --sftp";
    QTest::newRow("--sftp with --tls") << QStringList {QStringLiteral("--sftp"), QStringLiteral("--tls"), QStringLiteral("explicit")}
                                       << "exclude each other";
    QTest::newRow("a host key that is none")
        << QStringList {QStringLiteral("--sftp"), QStringLiteral("--ssh-host-key"), QStringLiteral("MD5:ab:cd")} << "SHA256:";
    QTest::newRow("a key file that is not there")
        << QStringList {QStringLiteral("--sftp"), QStringLiteral("--ssh-key"), QStringLiteral("/nowhere/id_ed25519")}
        << "readable private key";
}

void SftpCliTest::addRefusesSshOptionsThatDoNotFit()
{
    QFETCH(QStringList, options);
    QFETCH(QString, reason);
    // The command is complete without the row's options, and a password is set, so the refusal can
    // come from the options alone.
    const ProgramResult refused = Sync(QStringList {QStringLiteral("add"), QStringLiteral("--host"), QStringLiteral("h"),
                                           QStringLiteral("--user"), QStringLiteral("u"), QStringLiteral("--remote"),
                                           QStringLiteral("/r"), QStringLiteral("--local"), QStringLiteral("/l"),
                                           QStringLiteral("--down"), QStringLiteral("--interval"), QStringLiteral("1h")}
            + options,
        QStringLiteral("secret"));
    QCOMPARE(refused.Status, 64);
    QVERIFY2(refused.Err.contains(reason), qPrintable(refused.Err));
    // There was no job file before, so its absence shows that the refusal came before anything was
    // saved.
    QVERIFY(!QFile::exists(JobFilePath()));
}

void SftpCliTest::lsListsAFolderOfAnSftpServer_data()
{
    QTest::addColumn<QString>("login");
    QTest::newRow("password, key pinned") << "password";
    QTest::newRow("key file, key in known_hosts") << "key";
}

void SftpCliTest::lsListsAFolderOfAnSftpServer()
{
    QFETCH(QString, login);
    QStringList arguments {QStringLiteral("ls"), QStringLiteral("--sftp")};
    ProgramResult listed;
    // Each way of logging in is paired with one way of trusting the server: the password with a
    // pinned fingerprint, the key file with a line in known_hosts.
    if (login == QLatin1String("password")) {
        arguments << QStringLiteral("--ssh-host-key") << Server->HostKeyFingerprint() << ServerAddress()
                  << QStringLiteral("listed");
        listed = Sync(arguments, Server->Password());
    } else {
        QVERIFY(TestFiles::Write(KnownHostsPath(), Server->KnownHostsLine()));
        arguments << QStringLiteral("--ssh-key") << KeyFile << ServerAddress() << QStringLiteral("listed");
        listed = Sync(arguments, {}, QStringLiteral("key words"));
    }
    QVERIFY2(listed.Status == 0, qPrintable(listed.Err));
    QStringList lines = listed.Out.split(u'\n', Qt::SkipEmptyParts);
    // Sorted, because the order in which the server lists its entries is not what is tested.
    lines.sort();
    // A link shows as what it leads to; one that leads nowhere is left out, as ls leaves it out over FTP.
    QCOMPARE(lines, (QStringList {QStringLiteral("dir\t-\tsub"), QStringLiteral("file\t5\ta.txt"), QStringLiteral("file\t5\tto-a")}));
}

void SftpCliTest::unknownHostKeyIsRefusedNamingTheOptionToGive()
{
    // The server and its log serve all tests, so the size is noted first and the checks below look
    // past it, at this connection alone.
    const qsizetype logged = Server->Log().size();
    const ProgramResult refused = Sync(QStringList {QStringLiteral("ls"), QStringLiteral("--sftp")} + ServerAddress(),
        Server->Password());
    QCOMPARE(refused.Status, 1);
    QVERIFY2(refused.Err.contains(QStringLiteral("give --ssh-host-key ") + Server->HostKeyFingerprint()), qPrintable(refused.Err));
    QVERIFY(refused.Out.isEmpty());
    // The refusal came before any login: sshd saw no user name, let alone a password.
    QTRY_VERIFY(Server->Log().mid(logged).contains(QStringLiteral("Disconnected from")));
    // This must come after the wait for the disconnect: the log is written by another process, and
    // looking too early could miss a login that is still to be logged.
    QVERIFY(!Server->Log().mid(logged).contains(QStringLiteral("userauth-request")));

    // The fingerprint printed is the one to give: with it the same command lists.
    const ProgramResult trusted = Sync(QStringList {QStringLiteral("ls"), QStringLiteral("--sftp"), QStringLiteral("--ssh-host-key"),
                                           Server->HostKeyFingerprint()}
            + ServerAddress(),
        Server->Password());
    QVERIFY2(trusted.Status == 0, qPrintable(trusted.Err));
}

void SftpCliTest::changedHostKeyIsRefusedLoudlyAndKnownHostsStaysAsItWas_data()
{
    QTest::addColumn<bool>("pinned");
    QTest::newRow("another key in known_hosts") << false;
    QTest::newRow("another key pinned") << true;
}

void SftpCliTest::changedHostKeyIsRefusedLoudlyAndKnownHostsStaysAsItWas()
{
    QFETCH(bool, pinned);
    // Both rows start with a known_hosts line that does not fit the server. With pinned set, the
    // fingerprint on the command line does not fit either.
    QVERIFY(TestFiles::Write(KnownHostsPath(), Server->OtherKnownHostsLine()));
    QStringList arguments {QStringLiteral("ls"), QStringLiteral("--sftp")};
    if (pinned) {
        // The ECDSA key is the server's too, but not the one it shows first: a pin names one key.
        arguments << QStringLiteral("--ssh-host-key") << Server->EcdsaHostKeyFingerprint();
    }
    const qsizetype logged = Server->Log().size();
    const ProgramResult refused = Sync(arguments + ServerAddress(), Server->Password());
    QCOMPARE(refused.Status, 1);
    QVERIFY2(refused.Err.contains(QStringLiteral("HAS CHANGED (now ") + Server->HostKeyFingerprint()), qPrintable(refused.Err));
    // For an unknown key the program names the option that would accept it. For a changed key it
    // must not, as that would invite the user to wave the change through.
    QVERIFY(!refused.Err.contains(QStringLiteral("--ssh-host-key SHA256")));
    // A refusal must neither add the new key nor drop the old one, so the whole file is compared.
    QCOMPARE(TestFiles::Read(KnownHostsPath()), Server->OtherKnownHostsLine());
    QTRY_VERIFY(Server->Log().mid(logged).contains(QStringLiteral("Disconnected from")));
    QVERIFY(!Server->Log().mid(logged).contains(QStringLiteral("userauth-request")));
}

QTEST_GUILESS_MAIN(SftpCliTest)
#include "tst_SftpCli.moc"
