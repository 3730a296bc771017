#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a signal on the window's thread, so
// that the program saves and quits as its exit command does.
class QuitSignalWatcher : public QObject {
    Q_OBJECT

public:
    explicit QuitSignalWatcher(QObject* parent = nullptr);
    ~QuitSignalWatcher() override;

    bool IsWatching() const;

signals:
    void QuitRequested(int signalNumber);

private:
    void OnSignal();

    QSocketNotifier* Notifier = nullptr;
};
