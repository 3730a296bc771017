/*
 * Brings up a private sshd for a test and takes it down again. Start builds what the server needs
 * in one temporary folder (the account's home, the keys, the config, the log) and makes the
 * account with the system's own tools. Those tools run through Run, which leaves the reason for a
 * failure in Error. Stop goes the other way: first the sessions and the daemon, then the account,
 * and the folder last. The processes serving connections are found by following parent pids in
 * /proc down from the daemon, which both Stop and the stalling of sessions rely on.
 */
#include "support/SshTestServer.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <utility>

namespace {

const QString Sshd = QStringLiteral("/usr/sbin/sshd");
const QString SftpServer = QStringLiteral("/usr/lib/openssh/sftp-server");

QString RandomText(int length)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString text;
    // sizeof counts the closing NUL too: 37 - 1 = 36 characters, so the index runs from 0 to 35
    // and never picks the NUL.
    for (int index = 0; index < length; ++index)
        text += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))]);
    return text;
}

// Lets the system choose a port by listening on it, then gives it up again on return. Another
// process can take the port before sshd does, which is why Start tries several times. 0 when
// listening fails.
quint16 FreePort(bool ipv6)
{
    QTcpServer probe;
    if (!probe.listen(ipv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost))
        return 0;
    return probe.serverPort();
}

// The parent's pid, or -1 when the process is already gone. For "42 (a b) S 7 ..." the text after
// the last ')' and its blank splits into "S", "7" and so on, and field 1 is the parent, 7.
qint64 ParentOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The name in parentheses may hold blanks; the fields after it do not.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() : -1;
}

} // namespace

SshTestServer::SshTestServer() = default;

SshTestServer::~SshTestServer()
{
    Stop();
}

QString SshTestServer::SkipReason()
{
    if (geteuid() != 0)
        return QStringLiteral("the SSH test server needs root (it runs sshd and makes a throwaway account)");
    if (!QFile::exists(Sshd) || !QFile::exists(SftpServer))
        return QStringLiteral("OpenSSH's sshd and sftp-server are not installed (Debian package openssh-server)");
    for (const char* tool : {"ssh-keygen", "useradd", "userdel", "chpasswd"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()
            && QStandardPaths::findExecutable(QString::fromLatin1(tool), {QStringLiteral("/usr/sbin")}).isEmpty())
            return QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool));
    }
    return {};
}

// Returns false so that a caller can record the reason and leave in one statement.
bool SshTestServer::Fail(const QString& reason)
{
    Error = reason;
    return false;
}

// Both output channels are merged so that the reason for a failure includes what the program wrote
// to its standard error. Closing the write channel gives it an end of input, without which a tool
// that reads its standard input, as chpasswd does, would wait until the time limit of 60 seconds.
bool SshTestServer::Run(const QString& program, const QStringList& arguments, const QByteArray& input)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted())
        return Fail(program + QStringLiteral(" did not start"));
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60'000))
        return Fail(program + QStringLiteral(" did not finish"));
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return Fail(program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAll()));
    return true;
}

QString SshTestServer::Root() const
{
    return WorkDir ? WorkDir->path() + QStringLiteral("/home") : QString();
}

bool SshTestServer::Serve(const QString& relativePath, const QByteArray& bytes) const
{
    const QString path = Root() + QLatin1Char('/') + relativePath;
    if (!TestFiles::Write(path, bytes))
        return false;
    Chown(path);
    return true;
}

// Does nothing when the account has no passwd entry, and does not report a chown that fails. Works
// on the one path given, not on what lies below it.
void SshTestServer::Chown(const QString& path) const
{
    if (const passwd* entry = getpwnam(Account.toLocal8Bit().constData()))
        [[maybe_unused]] const int changed = chown(QFile::encodeName(path).constData(), entry->pw_uid, entry->pw_gid);
}

// Needs WorkDir, as Root() becomes the account's home; -M is given because Start has already made
// that folder. When useradd fails, Account is cleared so that RemoveAccount has nothing to remove;
// when only chpasswd fails, the name is kept and the next Stop removes the account. The password
// goes through standard input, which keeps it out of the process list.
bool SshTestServer::MakeAccount()
{
    Account = QStringLiteral("twsftp") + RandomText(8);
    Secret = RandomText(24);
    if (!Run(QStringLiteral("useradd"), {QStringLiteral("-M"), QStringLiteral("-d"), Root(), QStringLiteral("-s"),
            QStringLiteral("/bin/sh"), Account})) {
        Account.clear();
        return false;
    }
    return Run(QStringLiteral("chpasswd"), {}, (Account + QLatin1Char(':') + Secret + QLatin1Char('\n')).toUtf8());
}

void SshTestServer::RemoveAccount()
{
    if (Account.isEmpty())
        return;
    // Another program may hold the account files' lock a moment (useradd
    // elsewhere on the machine), or the last sessions be still ending.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // A userdel that reports failure still counts as done when the account can no longer be
        // looked up. With 50 tries and 200 ms after each, the pauses add up to at most 10 seconds.
        if (Run(QStringLiteral("userdel"), {QStringLiteral("-f"), Account}) || !getpwnam(Account.toLocal8Bit().constData())) {
            Account.clear();
            return;
        }
        QThread::msleep(200);
    }
    qWarning("the throwaway account %s is left behind: %s", qPrintable(Account), qPrintable(Error));
    Account.clear();
}

// When this fails, what was made so far stays until Stop, the next Start or the destructor clears
// it, so Log() can still be read after a failure.
bool SshTestServer::Start(bool ipv6)
{
    Stop();
    // Set before the config is written and the port probed, because both take their address from
    // Host().
    Ipv6 = ipv6;
    WorkDir = std::make_unique<QTemporaryDir>();
    if (!WorkDir->isValid())
        return Fail(QStringLiteral("no temporary folder"));
    const QString dir = WorkDir->path();
    // The account must pass through to its own folder.
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
            | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    if (!QDir().mkpath(Root()) || !MakeAccount())
        return false;
    // Has to follow MakeAccount, since Chown looks the account up by name.
    Chown(Root());
    // sshd refuses to start without its privilege separation folder.
    QDir().mkpath(QStringLiteral("/run/sshd"));

    // Only host_key and ecdsa_host_key are named in the config. other_host_key is never given to
    // sshd; its public half serves OtherKnownHostsLine.
    for (const auto& [key, type] : {std::pair {QStringLiteral("host_key"), QStringLiteral("ed25519")},
             std::pair {QStringLiteral("other_host_key"), QStringLiteral("ed25519")},
             std::pair {QStringLiteral("ecdsa_host_key"), QStringLiteral("ecdsa")}}) {
        if (!Run(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"), type, QStringLiteral("-N"),
                QString(), QStringLiteral("-C"), key, QStringLiteral("-f"), dir + QLatin1Char('/') + key}))
            return false;
    }
    // Keeps the first two fields of the .pub file, the key type and the key itself, and drops the
    // comment, which is the form a known_hosts line needs. Empty when the file has fewer fields.
    auto publicKey = [&](const QString& key) {
        QFile file(dir + QLatin1Char('/') + key + QStringLiteral(".pub"));
        file.open(QIODevice::ReadOnly);
        const QList<QByteArray> fields = file.readAll().trimmed().split(' ');
        return fields.size() >= 2 ? fields[0] + ' ' + fields[1] : QByteArray();
    };
    HostPublicKey = publicKey(QStringLiteral("host_key"));
    OtherHostPublicKey = publicKey(QStringLiteral("other_host_key"));
    EcdsaHostPublicKey = publicKey(QStringLiteral("ecdsa_host_key"));
    // ssh-keygen -l prints the key length, the fingerprint, the comment and the type, so field 1
    // is the fingerprint. Without any output value(1) gives an empty string, which the check for
    // "SHA256:" below turns into a failure.
    auto fingerprint = [&](const QString& key) {
        QProcess keygen;
        keygen.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-l"), QStringLiteral("-f"), dir + QLatin1Char('/') + key + QStringLiteral(".pub")});
        keygen.waitForFinished();
        return QString::fromLatin1(keygen.readAllStandardOutput().split(' ').value(1));
    };
    Fingerprint = fingerprint(QStringLiteral("host_key"));
    EcdsaFingerprint = fingerprint(QStringLiteral("ecdsa_host_key"));
    if (!Fingerprint.startsWith(QStringLiteral("SHA256:")) || !EcdsaFingerprint.startsWith(QStringLiteral("SHA256:")))
        return Fail(QStringLiteral("ssh-keygen -l gave no fingerprint"));
    QFile authorized(dir + QStringLiteral("/authorized_keys"));
    authorized.open(QIODevice::WriteOnly);
    authorized.close();
    // sshd reads this file with the rights of the account that logs in, not with the owner's, so
    // others must be able to read it.
    authorized.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);

    // Each attempt takes a new port and writes the config afresh, in case the port was taken
    // between the probe and sshd's start.
    for (int attempt = 0; attempt < 5; ++attempt) {
        ListeningPort = FreePort(ipv6);
        QFile config(dir + QStringLiteral("/sshd_config"));
        config.open(QIODevice::WriteOnly | QIODevice::Truncate);
        const QString text = QStringList {
            QStringLiteral("Port %1").arg(ListeningPort),
            QStringLiteral("ListenAddress ") + Host(),
            QStringLiteral("HostKey ") + dir + QStringLiteral("/host_key"),
            QStringLiteral("HostKey ") + dir + QStringLiteral("/ecdsa_host_key"),
            QStringLiteral("PidFile none"),
            QStringLiteral("UsePAM no"),
            QStringLiteral("StrictModes no"),
            QStringLiteral("PermitRootLogin no"),
            QStringLiteral("AllowUsers ") + Account,
            QStringLiteral("PasswordAuthentication yes"),
            QStringLiteral("KbdInteractiveAuthentication no"),
            QStringLiteral("PubkeyAuthentication yes"),
            QStringLiteral("AuthorizedKeysFile ") + dir + QStringLiteral("/authorized_keys"),
            QStringLiteral("Subsystem sftp ") + SftpServer,
            QStringLiteral("AllowTcpForwarding no"),
            QStringLiteral("X11Forwarding no"),
            QStringLiteral("PermitTTY no"),
            QStringLiteral("MaxStartups 100"),
            QStringLiteral("MaxSessions 100"),
            QStringLiteral("LogLevel DEBUG1"),
        }.join(QLatin1Char('\n')) + QLatin1Char('\n');
        config.write(text.toUtf8());
        config.close();

        Process = std::make_unique<QProcess>();
        // A file, not a pipe: a pipe nobody reads would stall a chatty sshd.
        Process->setProcessChannelMode(QProcess::MergedChannels);
        // The file is truncated when the process starts, so a "Server listening" found below comes
        // from this attempt and not from an earlier one.
        Process->setStandardOutputFile(dir + QStringLiteral("/sshd.log"));
        // The server goes with the test, however the test ends.
        Process->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        Process->start(Sshd, {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), config.fileName()});
        if (!Process->waitForStarted())
            return Fail(QStringLiteral("sshd did not start"));
        // Up to 100 rounds of at most 100 ms connecting and a 50 ms pause, about 15 seconds; the
        // loop ends early when sshd exits. A connection alone proves little, as another program
        // may have taken the port, so the log must also say that this sshd listens.
        for (int wait = 0; wait < 100 && Process->state() == QProcess::Running; ++wait) {
            QTcpSocket probe;
            probe.connectToHost(Host(), ListeningPort);
            if (probe.waitForConnected(100) && Log().contains(QStringLiteral("Server listening")))
                return true;
            QThread::msleep(50);
        }
        Process->kill();
        Process->waitForFinished();
        Process.reset();
    }
    return Fail(QStringLiteral("sshd did not come up: ") + Log());
}

void SshTestServer::Stop()
{
    if (Process) {
        // Collected while the daemon still runs: once it is gone its children get another parent,
        // and the walk from its pid would no longer find them. They are ended one by one because
        // sessions outlive a daemon that is told to terminate.
        const QList<qint64> sessions = SessionProcesses();
        for (qint64 pid : sessions) {
            ::kill(pid_t(pid), SIGCONT);
            ::kill(pid_t(pid), SIGKILL);
        }
        Process->terminate();
        if (!Process->waitForFinished(5'000)) {
            Process->kill();
            Process->waitForFinished();
        }
        Process.reset();
    }
    // Also done when no process is running, to clean up after a Start that failed halfway.
    RemoveAccount();
    WorkDir.reset();
}

QByteArray SshTestServer::KnownHostsLine() const
{
    return "[" + Host().toLatin1() + "]:" + QByteArray::number(ListeningPort) + ' ' + HostPublicKey + '\n';
}

QByteArray SshTestServer::EcdsaKnownHostsLine() const
{
    return "[" + Host().toLatin1() + "]:" + QByteArray::number(ListeningPort) + ' ' + EcdsaHostPublicKey + '\n';
}

// Names the same host and port with a key sshd does not hold, so a client that checks it sees a
// mismatch.
QByteArray SshTestServer::OtherKnownHostsLine() const
{
    return "[" + Host().toLatin1() + "]:" + QByteArray::number(ListeningPort) + ' ' + OtherHostPublicKey + '\n';
}

// Needs a started server, as the key is written to WorkDir. The name must be new there, the host
// keys' names included. Empty on failure.
QString SshTestServer::MakeClientKey(const QString& name, const QString& passphrase, bool authorize)
{
    const QString path = WorkDir->path() + QLatin1Char('/') + name;
    if (!Run(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
            QStringLiteral("-N"), passphrase, QStringLiteral("-C"), name, QStringLiteral("-f"), path}))
        return {};
    if (authorize) {
        QFile publicKey(path + QStringLiteral(".pub"));
        // Appending keeps the keys authorized earlier. sshd reads the file at each login attempt,
        // so the new key works without a restart.
        QFile authorized(WorkDir->path() + QStringLiteral("/authorized_keys"));
        if (!publicKey.open(QIODevice::ReadOnly) || !authorized.open(QIODevice::Append))
            return {};
        authorized.write(publicKey.readAll());
    }
    return path;
}

// Empty before the first Start and after Stop, which removes the folder with the log in it.
QString SshTestServer::Log() const
{
    if (!WorkDir)
        return {};
    QFile log(WorkDir->path() + QStringLiteral("/sshd.log"));
    log.open(QIODevice::ReadOnly);
    return QString::fromLocal8Bit(log.readAll());
}

QList<qint64> SshTestServer::SessionProcesses() const
{
    QList<qint64> found;
    if (!Process || Process->processId() <= 0)
        return found;
    // The daemon's pid starts the walk but is not part of the result, so stalling the sessions
    // leaves it able to accept connections.
    QList<qint64> parents {Process->processId()};
    // Listed once, so a process started after this point is not found.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Children come after their parents in no fixed order: repeat until nothing new turns up.
    for (bool grew = true; grew;) {
        // With daemon 10, its child 12 and that one's child 11, the first round passes over 11 and
        // takes 12, the second takes 11, and the third finds nothing and ends the loop.
        grew = false;
        for (const QString& entry : entries) {
            bool number = false;
            const qint64 pid = entry.toLongLong(&number);
            if (!number || parents.contains(pid))
                continue;
            if (parents.contains(ParentOf(pid))) {
                parents << pid;
                found << pid;
                grew = true;
            }
        }
    }
    return found;
}

// Reaches the sessions open at this moment; a connection made later is served normally.
void SshTestServer::StallSessions()
{
    for (qint64 pid : SessionProcesses())
        ::kill(pid_t(pid), SIGSTOP);
}

// Walks the process tree again, which still works because stopped processes keep their parent.
// SIGCONT has no effect on one that is already running.
void SshTestServer::ResumeSessions()
{
    for (qint64 pid : SessionProcesses())
        ::kill(pid_t(pid), SIGCONT);
}
