#pragma once

#include <QObject>

class SignalPipe;

// Turns SIGTERM, SIGINT and SIGHUP into a signal on the window's thread, so
// that the program saves and quits as its exit command does.
class QuitSignalWatcher : public QObject {
    Q_OBJECT

public:
    explicit QuitSignalWatcher(QObject* parent = nullptr);


signals:
    void QuitRequested(int signalNumber);

private:
    SignalPipe* Pipe;
};
