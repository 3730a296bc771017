#include "service/SignalNotifier.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

int PipeEnds[2] = {-1, -1};

void WriteSignalNumber(int signalNumber)
{
    const int savedErrno = errno;
    const char byte = static_cast<char>(signalNumber);
    // A full pipe already holds a byte that wakes the reader.
    [[maybe_unused]] const ssize_t written = write(PipeEnds[1], &byte, 1);
    errno = savedErrno;
}

void InstallHandler(int signalNumber, struct sigaction& previous)
{
    struct sigaction action {};
    action.sa_handler = WriteSignalNumber;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signalNumber, &action, &previous);
}

} // namespace

SignalNotifier::SignalNotifier(QObject* parent)
    : QObject(parent)
{
    if (PipeEnds[0] != -1 || pipe2(PipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    Notifier = std::make_unique<QSocketNotifier>(PipeEnds[0], QSocketNotifier::Read);
    connect(Notifier.get(), &QSocketNotifier::activated, this, &SignalNotifier::ReadSignals);
    InstallHandler(SIGHUP, PreviousHangUp);
    InstallHandler(SIGTERM, PreviousTerminate);
    InstallHandler(SIGINT, PreviousInterrupt);
}

SignalNotifier::~SignalNotifier()
{
    if (!Notifier)
        return;
    sigaction(SIGHUP, &PreviousHangUp, nullptr);
    sigaction(SIGTERM, &PreviousTerminate, nullptr);
    sigaction(SIGINT, &PreviousInterrupt, nullptr);
    Notifier.reset();
    close(PipeEnds[0]);
    close(PipeEnds[1]);
    PipeEnds[0] = PipeEnds[1] = -1;
}

void SignalNotifier::ReadSignals()
{
    char bytes[64];
    ssize_t count = 0;
    bool reload = false;
    bool stop = false;
    while ((count = read(PipeEnds[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            if (bytes[i] == SIGHUP)
                reload = true;
            else
                stop = true;
        }
    }
    if (stop)
        emit StopRequested();
    else if (reload)
        emit ReloadRequested();
}
