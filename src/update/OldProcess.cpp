#include "update/OldProcess.h"

#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Field 22 of /proc/<pid>/stat: the start time in clock ticks since boot; 0 when unreadable.
quint64 StartTicks(const QString& statPath)
{
    QFile stat(statPath);
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // The command name in parentheses may hold blanks; the fields follow its last ')'.
    const qsizetype nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0)
        return 0;
    const QList<QByteArray> fields = line.mid(nameEnd + 2).split(' ');
    // The field after the name is the third; the start time is the 22nd.
    constexpr int StartTimeIndex = 22 - 3;
    return fields.size() > StartTimeIndex ? fields.at(StartTimeIndex).toULongLong() : 0;
}

// Through syscall: glibc 2.36's <sys/pidfd.h> declares its wrappers without C linkage.
int OpenProcessDescriptor(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

int SendSignal(int descriptor, int signal)
{
    return int(::syscall(SYS_pidfd_send_signal, descriptor, signal, nullptr, 0));
}

bool Readable(int descriptor, int waitMs)
{
    pollfd waited {descriptor, POLLIN, 0};
    return ::poll(&waited, 1, waitMs) > 0 && (waited.revents & (POLLIN | POLLHUP)) != 0;
}

} // namespace

OldProcess::~OldProcess()
{
    Close();
}

bool OldProcess::Open(pid_t pid, const QString& programPath)
{
    Close();
    if (pid <= 0 || pid == ::getpid())
        return false;
    // Opened first, then checked: the checks then speak of the process the descriptor holds.
    const int descriptor = OpenProcessDescriptor(pid);
    if (descriptor < 0)
        return false;
    const QString procFolder = QStringLiteral("/proc/%1").arg(pid);
    const QString program = QFileInfo(programPath).canonicalFilePath();
    const bool sameProgram = !program.isEmpty() && QFile::symLinkTarget(procFolder + QStringLiteral("/exe")) == program;
    const quint64 started = StartTicks(procFolder + QStringLiteral("/stat"));
    const quint64 ownStart = StartTicks(QStringLiteral("/proc/self/stat"));
    if (!sameProgram || started == 0 || ownStart == 0 || started > ownStart) {
        ::close(descriptor);
        return false;
    }
    Descriptor = descriptor;
    return true;
}

bool OldProcess::IsOpen() const
{
    return Descriptor >= 0;
}

bool OldProcess::HasEnded() const
{
    // A pidfd becomes readable when its process has ended.
    return Descriptor < 0 || Readable(Descriptor, 0);
}

bool OldProcess::Kill(int waitMs)
{
    if (Descriptor < 0)
        return true;
    if (SendSignal(Descriptor, SIGKILL) != 0)
        return HasEnded();
    return Readable(Descriptor, waitMs);
}

void OldProcess::Close()
{
    if (Descriptor >= 0)
        ::close(Descriptor);
    Descriptor = -1;
}
