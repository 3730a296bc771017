#pragma once

#include <QObject>

#include <atomic>

// One check's or download's cancel token: raised from any thread, it ends the
// request that waits on it at once.
class UpdateCancel : public QObject {
    Q_OBJECT

public:
    void Cancel();
    bool IsCancelled() const;

signals:
    void Cancelled();

private:
    std::atomic<bool> Raised {false};
};
