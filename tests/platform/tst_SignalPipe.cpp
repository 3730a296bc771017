/*
 * Sends real signals to the test process and checks what SignalPipe makes of them: the record
 * lists its Caught signal delivers, the errno and handlers it leaves behind, and how it treats a
 * second instance. The pipes live on the stack, so a test's handlers are in place only while it
 * runs. Delivery needs a running event loop, which QSignalSpy::wait() provides.
 */
#include "platform/SignalPipe.h"

#include <QSignalSpy>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace {

void CountSignal(int)
{
}

} // namespace

class SignalPipeTest : public QObject {
    Q_OBJECT

private slots:
    void signalsArriveOnTheMakersThreadInOrder();
    void aQueuedSignalBringsItsSenderAndValue();
    void theHandlerKeepsErrnoEvenWhenThePipeIsFull();
    void theEarlierHandlerComesBackWhenThePipeGoes();
    void onlyOnePipeAtATime();
};

void SignalPipeTest::signalsArriveOnTheMakersThreadInOrder()
{
    SignalPipe pipe({SIGUSR1, SIGUSR2});
    QVERIFY(pipe.IsOpen());
    QSignalSpy caught(&pipe, &SignalPipe::Caught);
    ::raise(SIGUSR2);
    ::raise(SIGUSR1);
    QVERIFY(caught.wait(5000));
    // Both raises come before wait() runs the event loop, so one emission is expected to carry
    // both records, in the order raised.
    const QList<CaughtSignal> records = caught.first().first().value<QList<CaughtSignal>>();
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[0].Number, SIGUSR2);
    QCOMPARE(records[1].Number, SIGUSR1);
    // A plain raise() is recorded with sender 0; only the queued signal in the next test brings a
    // process id.
    QCOMPARE(records[0].Sender, 0);
}

void SignalPipeTest::aQueuedSignalBringsItsSenderAndValue()
{
    SignalPipe pipe({SIGUSR1});
    QSignalSpy caught(&pipe, &SignalPipe::Caught);
    sigval value {};
    value.sival_int = 0x1234;
    QCOMPARE(::sigqueue(::getpid(), SIGUSR1, value), 0);
    QVERIFY(caught.wait(5000));
    const QList<CaughtSignal> records = caught.first().first().value<QList<CaughtSignal>>();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].Sender, ::getpid());
    QCOMPARE(records[0].Value, 0x1234);
}

// Once the pipe is full the handler's write fails with EAGAIN; the code the
// signal interrupted must still see its own errno.
void SignalPipeTest::theHandlerKeepsErrnoEvenWhenThePipeIsFull()
{
    SignalPipe pipe({SIGUSR1});
    // More records than the largest pipe Linux makes by default (1 MiB) holds.
    const int signalsToFill = int((1 << 20) / sizeof(CaughtSignal)) + 1;
    for (int i = 0; i < signalsToFill; ++i) {
        // Set anew on every round, so an errno changed by any single handler call shows at once.
        errno = EDOM;
        ::raise(SIGUSR1);
        QCOMPARE(errno, EDOM);
    }
}

void SignalPipeTest::theEarlierHandlerComesBackWhenThePipeGoes()
{
    struct sigaction counting {};
    counting.sa_handler = CountSignal;
    sigemptyset(&counting.sa_mask);
    struct sigaction before {};
    QCOMPARE(::sigaction(SIGUSR2, &counting, &before), 0);
    {
        SignalPipe pipe({SIGUSR2});
        struct sigaction during {};
        ::sigaction(SIGUSR2, nullptr, &during);
        QVERIFY(during.sa_handler != CountSignal);
    }
    // One call puts the original action back and fetches the one in force, so CountSignal does not
    // outlast the test.
    struct sigaction after {};
    ::sigaction(SIGUSR2, &before, &after);
    QVERIFY(after.sa_handler == CountSignal);
}

void SignalPipeTest::onlyOnePipeAtATime()
{
    SignalPipe first({SIGUSR1});
    SignalPipe second({SIGUSR1});
    QVERIFY(first.IsOpen());
    QVERIFY(!second.IsOpen());
}

QTEST_GUILESS_MAIN(SignalPipeTest)
#include "tst_SignalPipe.moc"
