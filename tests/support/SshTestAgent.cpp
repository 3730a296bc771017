/*
 * Runs ssh-agent as a child process on a socket in a temporary folder and hands it keys through
 * ssh-add. Start comes first, since it makes the folder the socket path is built from; Add then
 * reaches the agent by that path alone. Stall and Resume signal the process directly.
 */
#include "support/SshTestAgent.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

SshTestAgent::~SshTestAgent()
{
    if (Process) {
        // A stopped process acts on SIGTERM only once continued; without this a stalled agent
        // would cost the full five seconds.
        Resume();
        Process->terminate();
        if (!Process->waitForFinished(5'000))
            Process->kill();
        Process->waitForFinished();
    }
}

QString SshTestAgent::SocketPath() const
{
    return WorkDir ? WorkDir->path() + QStringLiteral("/agent.sock") : QString();
}

bool SshTestAgent::Start()
{
    WorkDir = std::make_unique<QTemporaryDir>();
    Process = std::make_unique<QProcess>();
    Process->setProcessChannelMode(QProcess::MergedChannels);
    Process->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    Process->start(QStringLiteral("ssh-agent"), {QStringLiteral("-D"), QStringLiteral("-a"), SocketPath()});
    if (!Process->waitForStarted()) {
        Error = QStringLiteral("ssh-agent did not start");
        return false;
    }
    // The agent runs before its socket exists, so look for the file for about two seconds, 100
    // times 20 ms.
    for (int wait = 0; wait < 100; ++wait) {
        if (QFile::exists(SocketPath()))
            return true;
        QThread::msleep(20);
    }
    Error = QStringLiteral("ssh-agent made no socket: ") + QString::fromLocal8Bit(Process->readAll());
    return false;
}

bool SshTestAgent::Add(const QString& keyFile)
{
    QProcess add;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SSH_AUTH_SOCK"), SocketPath());
    add.setProcessEnvironment(environment);
    add.setProcessChannelMode(QProcess::MergedChannels);
    add.start(QStringLiteral("ssh-add"), {keyFile});
    add.closeWriteChannel();
    if (!add.waitForFinished(30'000) || add.exitCode() != 0) {
        Error = QStringLiteral("ssh-add failed: ") + QString::fromLocal8Bit(add.readAll());
        return false;
    }
    return true;
}

void SshTestAgent::Stall()
{
    // processId() is 0 when nothing runs, and kill with 0 would signal the test's own process
    // group.
    if (Process && Process->processId() > 0)
        ::kill(pid_t(Process->processId()), SIGSTOP);
}

void SshTestAgent::Resume()
{
    if (Process && Process->processId() > 0)
        ::kill(pid_t(Process->processId()), SIGCONT);
}
