/*
 * Carries signals from an asynchronous handler to the Qt event loop through a pipe whose ends are
 * file-wide, since a handler gets no object pointer. The constructor sets up the pipe and the
 * notifier before it installs the handlers. From then on WriteRecord fills the pipe and
 * ReadRecords drains it into one Caught emission.
 */
#include "platform/SignalPipe.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

int PipeEnds[2] = {-1, -1};

void WriteRecord(int signalNumber, siginfo_t* info, void*)
{
    const int savedErrno = errno;
    CaughtSignal record;
    record.Number = signalNumber;
    if (info != nullptr && info->si_code == SI_QUEUE) {
        record.Sender = info->si_pid;
        record.Value = info->si_value.sival_int;
    }
    // Smaller than PIPE_BUF, so written whole or not at all; a full pipe already wakes the reader.
    [[maybe_unused]] const ssize_t written = ::write(PipeEnds[1], &record, sizeof record);
    errno = savedErrno;
}

} // namespace

SignalPipe::SignalPipe(std::initializer_list<int> signalNumbers, QObject* parent)
    : QObject(parent)
{
    // O_NONBLOCK keeps the handler from hanging on a full pipe and lets the loop in ReadRecords
    // end once the pipe is empty.
    if (PipeEnds[0] != -1 || ::pipe2(PipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    Notifier = std::make_unique<QSocketNotifier>(PipeEnds[0], QSocketNotifier::Read);
    connect(Notifier.get(), &QSocketNotifier::activated, this, &SignalPipe::ReadRecords);
    struct sigaction action {};
    action.sa_sigaction = WriteRecord;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    for (const int signalNumber : signalNumbers) {
        struct sigaction previous {};
        if (::sigaction(signalNumber, &action, &previous) == 0)
            Previous.emplace_back(signalNumber, previous);
    }
}

SignalPipe::~SignalPipe()
{
    if (!Notifier)
        return;
    // The old handlers go back before the pipe closes, so a later signal does not write to a
    // closed descriptor.
    for (const auto& [signalNumber, previous] : Previous)
        ::sigaction(signalNumber, &previous, nullptr);
    Notifier.reset();
    ::close(PipeEnds[0]);
    ::close(PipeEnds[1]);
    PipeEnds[0] = PipeEnds[1] = -1;
}

bool SignalPipe::IsOpen() const
{
    return Notifier != nullptr;
}

void SignalPipe::ReadRecords()
{
    QList<CaughtSignal> caught;
    CaughtSignal records[16];
    ssize_t count = 0;
    // The buffer holds a whole number of records, so no read splits one: 40 waiting records come
    // as 16, 16 and 8.
    while ((count = ::read(PipeEnds[0], records, sizeof records)) > 0) {
        for (ssize_t i = 0; i < count / ssize_t(sizeof(CaughtSignal)); ++i)
            caught.append(records[i]);
    }
    if (!caught.isEmpty())
        emit Caught(caught);
}
