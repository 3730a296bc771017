#pragma once

#include <QList>
#include <QObject>

#include <csignal>
#include <initializer_list>
#include <memory>
#include <vector>

class QSocketNotifier;

// One signal as its handler saw it. Sender and Value are set only for a
// signal queued with sigqueue, the way a requester that waits for an
// answer sends it.
struct CaughtSignal {
    int Number = 0;
    pid_t Sender = 0;
    int Value = 0;
};

// The self-pipe: the handler only writes one record into a pipe, keeping
// errno as it found it; the thread that made it reads them and gets them
// all at once in Caught. One at a time per process; the handlers that were
// there before come back when it goes.
class SignalPipe : public QObject {
    Q_OBJECT

public:
    explicit SignalPipe(std::initializer_list<int> signalNumbers, QObject* parent = nullptr);
    ~SignalPipe() override;

    // False when the pipe could not be made or another one is already open.
    bool IsOpen() const;

signals:
    // Every signal read since the last time, in the order they came.
    void Caught(const QList<CaughtSignal>& caught);

private:
    void ReadRecords();

    std::unique_ptr<QSocketNotifier> Notifier;
    std::vector<std::pair<int, struct sigaction>> Previous;
};
