/*
 * Carries quit signals from the signal handler into Qt's event loop. The handler writes the
 * signal's number as one byte into a socket pair, the notifier on the other end wakes, and
 * OnSignal emits QuitRequested for each byte. The pair and the signal actions belong to the whole
 * process, so only one watcher may live at a time.
 */
#include "app/QuitSignalWatcher.h"

#include <QSocketNotifier>

#include <array>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::array<int, 3> WatchedSignals {SIGTERM, SIGINT, SIGHUP};
int SignalPipe[2] = {-1, -1};

void OnQuitSignal(int signalNumber)
{
    // Only an async-signal-safe write here; the window's thread does the rest.
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(SignalPipe[1], &number, 1);
}

} // namespace

QuitSignalWatcher::QuitSignalWatcher(QObject* parent)
    : QObject(parent)
{
    // Neither end blocks: a full buffer cannot stall the handler, and the read loop in OnSignal
    // stops once the pair is drained.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, SignalPipe) != 0) {
        SignalPipe[0] = SignalPipe[1] = -1;
        return;
    }
    Notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, this);
    connect(Notifier, &QSocketNotifier::activated, this, &QuitSignalWatcher::OnSignal);
    struct sigaction action = {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : WatchedSignals)
        ::sigaction(signalNumber, &action, nullptr);
}

QuitSignalWatcher::~QuitSignalWatcher()
{
    // The default actions return before the pair is closed, so that no later signal writes to a
    // closed descriptor.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : WatchedSignals)
        ::sigaction(signalNumber, &action, nullptr);
    if (SignalPipe[0] >= 0) {
        ::close(SignalPipe[0]);
        ::close(SignalPipe[1]);
        SignalPipe[0] = SignalPipe[1] = -1;
    }
}

bool QuitSignalWatcher::IsWatching() const
{
    return Notifier != nullptr;
}

void QuitSignalWatcher::OnSignal()
{
    unsigned char number = 0;
    while (::read(SignalPipe[0], &number, 1) == 1)
        emit QuitRequested(number);
}
