/*
 * Carries signals out of the handler through a non-blocking pipe to a socket notifier, whose slot
 * runs in the event loop, where emitting Qt signals is allowed. The handler does little more than
 * write a record; ReadSignals empties the pipe and merges what it finds into a single stop or
 * reload signal.
 */
#include "service/SignalNotifier.h"

#include "service/ReloadRequest.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// File-wide because a signal handler gets no object pointer; -1 marks that no notifier holds the
// pipe.
int PipeEnds[2] = {-1, -1};

// One record a signal: its number, and the process to answer once a reload it asked for is done.
struct SignalRecord {
    int Number;
    pid_t Requester;
};

void WriteSignalRecord(int signalNumber, siginfo_t* info, void*)
{
    // write may change errno under the code that the signal interrupted.
    const int savedErrno = errno;
    SignalRecord record {signalNumber, 0};
    // Only a queued SIGHUP with the agreed value names a requester; a plain kill reloads too but
    // leaves 0, so nobody is answered.
    if (signalNumber == SIGHUP && info != nullptr && info->si_code == SI_QUEUE
        && info->si_value.sival_int == ReloadRequestValue)
        record.Requester = info->si_pid;
    // Smaller than PIPE_BUF, so written whole or not at all; a full pipe already wakes the reader.
    [[maybe_unused]] const ssize_t written = write(PipeEnds[1], &record, sizeof record);
    errno = savedErrno;
}

void InstallHandler(int signalNumber, struct sigaction& previous)
{
    struct sigaction action {};
    action.sa_sigaction = WriteSignalRecord;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    sigaction(signalNumber, &action, &previous);
}

} // namespace

SignalNotifier::SignalNotifier(QObject* parent)
    : QObject(parent)
{
    // A second instance, or a failed pipe, leaves Notifier null, and the destructor then touches
    // nothing.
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
    // Handlers go back before the pipe closes, or a late signal would write to a closed or reused
    // descriptor.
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
    SignalRecord records[16];
    ssize_t count = 0;
    bool reload = false;
    bool stop = false;
    QList<pid_t> requesters;
    while ((count = read(PipeEnds[0], records, sizeof records)) > 0) {
        for (ssize_t i = 0; i < count / ssize_t(sizeof(SignalRecord)); ++i) {
            if (records[i].Number != SIGHUP) {
                stop = true;
                continue;
            }
            reload = true;
            if (records[i].Requester > 0 && !requesters.contains(records[i].Requester))
                requesters.append(records[i].Requester);
        }
    }
    // Stop wins over a reload read in the same pass.
    if (stop)
        emit StopRequested();
    else if (reload)
        emit ReloadRequested(requesters);
}
