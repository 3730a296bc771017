#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

// One windowed instance per user: the first start holds a lock file and
// listens on a local socket, both named after the instance name in the
// user's runtime folder; a later start asks it to show its window.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    static constexpr int ActivationTimeoutMilliseconds = 5'000;

    // An empty folder means the user's runtime folder.
    explicit SingleInstance(const QString& name, const QString& folder = {});

    // True when this is the only windowed instance; it then answers show requests.
    bool CheckSingleInstance();
    // Asks the first instance to show its window and waits until it has
    // handled the request. False when no first instance answered.
    bool ActivateFirstInstance() const;

    QString ServerPath() const;

    static QByteArray ActivationBlock();

signals:
    void ShowRequested();

private:
    void OnConnection();

    QString Folder;
    QString Name;
    QLockFile Lock;
    QLocalServer Server;
};
