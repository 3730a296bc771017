/*
 * Writes known_hosts files into a temporary folder and checks what SshKnownHosts makes of them:
 * the verdict on a presented key, and the order in which host key methods are asked for. The data
 * rows name keys by placeholders, which the test bodies replace with keys that initTestCase had
 * ssh-keygen make. The folder, the keys and the libssh2 session are shared by all rows, and both
 * tests write the same known_hosts path, so each row truncates it first.
 */
#include "sftp/SshKnownHosts.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

// known_hosts files as OpenSSH writes and reads them, with keys ssh-keygen makes.
class SshKnownHostsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void verdicts_data();
    void verdicts();
    void knownKeyTypesAreAskedFirst_data();
    void knownKeyTypesAreAskedFirst();

private:
    // "type base64" of a new public key.
    QByteArray MakeKey(const QString& name, const QString& type);
    // Decodes the second field of MakeKey's "type base64" text; value(1) gives an empty array, not
    // an out-of-range access, when that field is absent.
    QByteArray Blob(const QByteArray& publicKey) const { return QByteArray::fromBase64(publicKey.split(' ').value(1)); }

    // Holds the key files and known_hosts, and deletes them when it is destroyed.
    std::unique_ptr<QTemporaryDir> Dir;
    // Never connected to a server here; it is only handed to SshKnownHosts.
    LIBSSH2_SESSION* Session = nullptr;
    // The key that verdicts() presents as the server's; the other three only appear as entries in
    // files.
    QByteArray Key;
    QByteArray OtherKey;
    QByteArray RsaKey;
    QByteArray EcdsaKey;
};

QByteArray SshKnownHostsTest::MakeKey(const QString& name, const QString& type)
{
    const QString path = Dir->filePath(name);
    QProcess keygen;
    // Passing -N on the command line keeps ssh-keygen from stopping to ask for a passphrase.
    keygen.start(QStringLiteral("ssh-keygen"),
        {QStringLiteral("-q"), QStringLiteral("-t"), type, QStringLiteral("-N"), QString(), QStringLiteral("-f"), path});
    if (!keygen.waitForFinished() || keygen.exitCode() != 0)
        return {};
    QFile file(path + QStringLiteral(".pub"));
    file.open(QIODevice::ReadOnly);
    // A .pub line is "type base64 comment", and the comment is dropped. If the file could not be
    // read, the split yields a single empty field and the result is an empty key, which
    // initTestCase rejects.
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() >= 2 ? fields[0] + ' ' + fields[1] : QByteArray();
}

void SshKnownHostsTest::initTestCase()
{
    // Has to come before the MakeKey calls, which build their paths from it.
    Dir = std::make_unique<QTemporaryDir>();
    Key = MakeKey(QStringLiteral("key"), QStringLiteral("ed25519"));
    OtherKey = MakeKey(QStringLiteral("other"), QStringLiteral("ed25519"));
    RsaKey = MakeKey(QStringLiteral("rsa"), QStringLiteral("rsa"));
    EcdsaKey = MakeKey(QStringLiteral("ecdsa"), QStringLiteral("ecdsa"));
    // A failure in initTestCase keeps QTest from running the test functions, so they never see an
    // empty key.
    QVERIFY(!Key.isEmpty() && !OtherKey.isEmpty() && !RsaKey.isEmpty() && !EcdsaKey.isEmpty());
    libssh2_init(0);
    Session = libssh2_session_init();
    QVERIFY(Session);
}

void SshKnownHostsTest::cleanupTestCase()
{
    // Session is still null if initTestCase failed before creating it.
    if (Session)
        libssh2_session_free(Session);
}

void SshKnownHostsTest::verdicts_data()
{
    QTest::addColumn<QList<QByteArray>>("lines"); // "{KEY}", "{OTHER}" and "{RSA}" stand for the keys
    QTest::addColumn<bool>("hashed");
    QTest::addColumn<int>("port");
    QTest::addColumn<SshKnownHosts::Verdict>("verdict");
    using V = SshKnownHosts::Verdict;
    QTest::newRow("listed with its port") << QList<QByteArray> {"[127.0.0.1]:2222 {KEY}"} << false << 2222 << V::Known;
    QTest::newRow("port 22 needs no brackets") << QList<QByteArray> {"127.0.0.1 {KEY}"} << false << 22 << V::Known;
    // The entry holds a different key on purpose: if it were wrongly matched to port 2222, the
    // verdict would be Changed instead of Unknown.
    QTest::newRow("port 22's entry is not another port's") << QList<QByteArray> {"127.0.0.1 {OTHER}"} << false << 2222 << V::Unknown;
    QTest::newRow("hashed names") << QList<QByteArray> {"[127.0.0.1]:2222 {KEY}"} << true << 2222 << V::Known;
    QTest::newRow("hashed, another key") << QList<QByteArray> {"[127.0.0.1]:2222 {OTHER}"} << true << 2222 << V::Changed;
    QTest::newRow("one of several names") << QList<QByteArray> {"example.org,[127.0.0.1]:2222 {KEY}"} << false << 2222 << V::Known;
    QTest::newRow("another key") << QList<QByteArray> {"[127.0.0.1]:2222 {OTHER}"} << false << 2222 << V::Changed;
    QTest::newRow("another host's key") << QList<QByteArray> {"[127.0.0.2]:2222 {KEY}"} << false << 2222 << V::Unknown;
    // Two unreadable lines come first, so a reader that gave up at either would answer Unknown.
    QTest::newRow("a line it cannot read is skipped, not the rest")
        << QList<QByteArray> {"[127.0.0.1]:2222 ssh-unheard-of AAAA", "garbage", "[127.0.0.1]:2222 {KEY}"} << false << 2222 << V::Known;
    // The same key is both revoked and listed, and the revocation has to win.
    QTest::newRow("revoked, though listed") << QList<QByteArray> {"@revoked [127.0.0.1]:2222 {KEY}", "[127.0.0.1]:2222 {KEY}"} << false
                                            << 2222 << V::Changed;
    // Such a line names a key that signs host certificates, so even identical key bytes do not
    // make the host known.
    QTest::newRow("a certificate authority is no key") << QList<QByteArray> {"@cert-authority [127.0.0.1]:2222 {KEY}"} << false
                                                       << 2222 << V::Unknown;
    // The presented key is Ed25519 and the file has only RSA for this host, which is told apart
    // from a changed key.
    QTest::newRow("only a key of another type") << QList<QByteArray> {"[127.0.0.1]:2222 {RSA}"} << false << 2222 << V::OtherTypeKnown;
    QTest::newRow("comments and blank lines") << QList<QByteArray> {"# [127.0.0.1]:2222 OTHER", "", "[127.0.0.1]:2222 {KEY}"} << false
                                              << 2222 << V::Known;
}

void SshKnownHostsTest::verdicts()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(bool, hashed);
    QFETCH(int, port);
    QFETCH(SshKnownHosts::Verdict, verdict);
    const QString path = Dir->filePath(QStringLiteral("known_hosts"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    for (QByteArray line : lines) {
        line.replace("{OTHER}", OtherKey).replace("{RSA}", RsaKey).replace("{KEY}", Key);
        file.write(line + '\n');
    }
    // Flushes the buffered lines before ssh-keygen or SshKnownHosts opens the file.
    file.close();
    if (hashed) {
        QProcess keygen;
        keygen.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-H"), QStringLiteral("-f"), path});
        QVERIFY(keygen.waitForFinished() && keygen.exitCode() == 0);
        // Proves that -H really hashed the names; with plain names left in the file, the hashed
        // rows could pass without testing anything.
        QFile read(path);
        QVERIFY(read.open(QIODevice::ReadOnly));
        QVERIFY(read.readAll().startsWith("|1|"));
    }
    // The first path does not exist, so every row also checks that an absent file does not hide
    // the entries of the next.
    const SshKnownHosts knownHosts(Session, {Dir->filePath(QStringLiteral("missing")), path});
    QCOMPARE(knownHosts.Check(QStringLiteral("127.0.0.1"), quint16(port), Blob(Key), LIBSSH2_HOSTKEY_TYPE_ED25519), verdict);
}

void SshKnownHostsTest::knownKeyTypesAreAskedFirst_data()
{
    QTest::addColumn<QByteArray>("line");
    // The trailing comma makes startsWith compare whole names, so a longer method name beginning
    // with "ssh-ed25519" would not pass.
    QTest::addColumn<QByteArray>("first");
    QTest::newRow("nothing known: ssh's order") << QByteArray() << QByteArray("ssh-ed25519,ecdsa-sha2-nistp256,");
    QTest::newRow("ECDSA known") << QByteArray("[127.0.0.1]:2222 {ECDSA}") << QByteArray("ecdsa-sha2-nistp256,ssh-ed25519,");
    QTest::newRow("another host's ECDSA key") << QByteArray("[127.0.0.2]:2222 {ECDSA}") << QByteArray("ssh-ed25519,");
    // One RSA key serves three signature methods, so a single entry moves all three to the front.
    QTest::newRow("RSA known") << QByteArray("[127.0.0.1]:2222 {RSA}") << QByteArray("rsa-sha2-512,rsa-sha2-256,ssh-rsa,ssh-ed25519,");
}

void SshKnownHostsTest::knownKeyTypesAreAskedFirst()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, first);
    const QString path = Dir->filePath(QStringLiteral("known_hosts"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(line.replace("{ECDSA}", EcdsaKey).replace("{RSA}", RsaKey) + '\n');
    file.close();
    const SshKnownHosts knownHosts(Session, {path});
    const QByteArray methods = knownHosts.PreferredMethods(QStringLiteral("127.0.0.1"), 2222);
    QVERIFY2(methods.startsWith(first), methods.constData());
    // Known types are to be moved, not copied or dropped: a method repeated at the front would
    // make nine names.
    QCOMPARE(methods.split(',').size(), 8);
}

// Without ssh-keygen the whole test is reported as skipped, with the reason.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // Checked before qExec, because without the tool initTestCase would report a failure rather
    // than a skip.
    if (QStandardPaths::findExecutable(QStringLiteral("ssh-keygen")).isEmpty()) {
        std::fprintf(stderr, "SKIP: ssh-keygen is not installed (Debian package openssh-client)\n");
        return 77;
    }
    SshKnownHostsTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_SshKnownHosts.moc"
