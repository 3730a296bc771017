// FTP over TLS against vsftpd, which refuses a data connection that does
// not resume the control connection's TLS session (require_ssl_reuse=YES,
// its default). vsftpd must start as root; elsewhere the test is skipped.
#include "ftp/FtpClient.h"
#include "support/ReadToEnd.h"
#include "support/TestCertificates.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <unistd.h>

namespace {

// Large enough to keep a data connection busy for many blocks, and 3 bytes past a whole MiB so
// that the last one is partial.
const qint64 BigSize = 5 * 1024 * 1024 + 3;

// Listening without a port number makes the system choose one. The probe closes when it goes out
// of scope, which frees the port for vsftpd; 0 means that listening failed.
quint16 FreePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

} // namespace

class VsftpdTlsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void transfersResumeTheControlSession_data();
    void transfersResumeTheControlSession();

private:
    TestCertificates Certificates;
    QTemporaryDir Folder;
    // One vsftpd process serves every row. Declared after Folder, so it is destroyed before the
    // folder with its config and root goes.
    QProcess Server;
    quint16 Port = 0;
};

// Prepares certificates, folders and config, starts vsftpd and waits until it accepts connections.
// A QSKIP in initTestCase skips the tests of the whole class, which is how machines without root,
// vsftpd or an ftp account pass through.
void VsftpdTlsTest::initTestCase()
{
    // Given a folder list, findExecutable searches that list alone and not PATH.
    const QString program = QStandardPaths::findExecutable(QStringLiteral("vsftpd"), {QStringLiteral("/usr/sbin")});
    if (geteuid() != 0 || program.isEmpty())
        QSKIP("vsftpd needs root and the vsftpd package");
    QVERIFY2(Certificates.Make(), qPrintable(Certificates.ErrorText()));
    qputenv("SSL_CERT_FILE", Certificates.CaFile().toLocal8Bit());
    QVERIFY(Folder.isValid());
    // vsftpd refuses a writable anonymous root and a world-writable upload folder.
    const QString root = Folder.filePath(QStringLiteral("root"));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/up")) && QDir().mkpath(Folder.filePath(QStringLiteral("empty"))));
    // QTemporaryDir makes its folder for the owner only. The anonymous session runs as another
    // account and has to pass through it, hence 0755.
    QVERIFY(QFile::setPermissions(Folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
            | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    QVERIFY(TestFiles::Write(root + QStringLiteral("/big.bin"), TestFiles::Pattern(BigSize)));
    QProcess chown;
    // The root itself stays unwritable, so uploads need this one folder to belong to the session's
    // account.
    chown.start(QStringLiteral("chown"), {QStringLiteral("ftp"), root + QStringLiteral("/up")});
    if (!chown.waitForFinished() || chown.exitCode() != 0)
        QSKIP("no ftp account for vsftpd's anonymous sessions");

    Port = FreePort();
    QVERIFY(Port != 0);
    const QString certificate = Certificates.File(TestCertificates::Kind::Trusted);
    // background=NO keeps vsftpd a direct child, so Server can watch and stop it. The certificate
    // file holds the private key as well, which is why %4 stands twice; arg fills both places.
    const QString config = QStringLiteral(
        "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=%1\nbackground=NO\n"
        "anonymous_enable=YES\nno_anon_password=YES\nanon_root=%2\nlocal_enable=NO\nwrite_enable=YES\n"
        "anon_upload_enable=YES\nanon_other_write_enable=YES\nanon_umask=022\npasv_enable=YES\nport_enable=YES\n"
        "seccomp_sandbox=NO\nsecure_chroot_dir=%3\nssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\n"
        "force_anon_data_ssl=YES\nrsa_cert_file=%4\nrsa_private_key_file=%4\n")
                               .arg(Port)
                               .arg(root, Folder.filePath(QStringLiteral("empty")), certificate);
    const QString configPath = Folder.filePath(QStringLiteral("vsftpd.conf"));
    QVERIFY(TestFiles::Write(configPath, config.toUtf8()));
    // Errors then land in the one stream that the skip message at the end reads.
    Server.setProcessChannelMode(QProcess::MergedChannels);
    Server.start(program, {configPath});
    QVERIFY(Server.waitForStarted());
    // Up to 50 tries with pauses of 100 ms, about 5 seconds when connections are refused at once.
    // A process that has already exited ends the wait early.
    for (int attempt = 0; attempt < 50; ++attempt) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, Port);
        if (probe.waitForConnected(200))
            return;
        if (Server.state() != QProcess::Running)
            break;
        QThread::msleep(100);
    }
    QSKIP(qPrintable(QStringLiteral("vsftpd did not start: ") + QString::fromUtf8(Server.readAll())));
}

// Asks vsftpd to stop, gives it 3 seconds and then kills it. Without a started server there is
// nothing to do.
void VsftpdTlsTest::cleanupTestCase()
{
    if (Server.state() == QProcess::NotRunning)
        return;
    Server.terminate();
    if (!Server.waitForFinished(3000)) {
        Server.kill();
        Server.waitForFinished();
    }
}

void VsftpdTlsTest::transfersResumeTheControlSession_data()
{
    QTest::addColumn<bool>("passive");
    QTest::newRow("passive") << true;
    QTest::newRow("active") << false;
}

// Each listing, download and upload opens a new data connection, and vsftpd turns it away unless
// it resumes the control connection's session, so plain success of these calls is what is being
// tested.
void VsftpdTlsTest::transfersResumeTheControlSession()
{
    QFETCH(bool, passive);
    FtpClient client;
    client.SetTls(TlsMode::Explicit);
    const FtpResult connected = client.Connect(QStringLiteral("127.0.0.1"), Port, QStringLiteral("anonymous"), QStringLiteral("x@"), passive);
    QVERIFY2(connected, qPrintable(connected.Text()));
    QList<FtpFindRecord> records;
    const FtpResult listed = client.FindFiles(QStringLiteral("/"), &records);
    QVERIFY2(listed, qPrintable(listed.Text()));
    QVERIFY(!records.isEmpty());

    const QByteArray big = TestFiles::Pattern(BigSize);
    QByteArray data;
    // Leaves out the first 1000 bytes, so the download has to equal the pattern from there on.
    QVERIFY(client.Command(QStringLiteral("REST 1000")));
    QVERIFY(client.OpenFileForReading(QStringLiteral("/big.bin")));
    const FtpResult read = ReadToEnd(client, &data);
    QVERIFY2(read, qPrintable(read.Text()));
    QVERIFY(data == big.mid(1000));

    // vsftpd 3.0.3 on TLS 1.3 breaks off an upload past about 112 KiB now and
    // then, whatever the client (curl does the same), so the uploads stay short.
    const QByteArray upload = big.left(100'000);
    // The rows share one server root, so each uploads under its own name and cannot resume the
    // other's file.
    const QString name = QStringLiteral("/up/%1.bin").arg(passive ? QStringLiteral("passive") : QStringLiteral("active"));
    QVERIFY(client.OpenFileForWriting(name));
    // 60,000 of the 100,000 bytes; REST 60000 below then makes the second upload add the other
    // 40,000.
    QVERIFY(client.WriteFile(upload.constData(), 60'000));
    const FtpResult stored = client.CloseFile();
    QVERIFY2(stored, qPrintable(stored.Text()));
    QVERIFY(client.Command(QStringLiteral("REST 60000")));
    QVERIFY(client.OpenFileForWriting(name));
    const FtpResult written = client.WriteFile(upload.constData() + 60'000, upload.size() - 60'000);
    QVERIFY2(written, qPrintable(written.Text()));
    const FtpResult storedRest = client.CloseFile();
    QVERIFY2(storedRest, qPrintable(storedRest.Text()));
    // The name starts with a slash, so appending it to the root's path gives the file on disk.
    QVERIFY(TestFiles::Read(Folder.filePath(QStringLiteral("root")) + name) == upload);
}

QTEST_GUILESS_MAIN(VsftpdTlsTest)
#include "tst_VsftpdTls.moc"
