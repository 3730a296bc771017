#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// The local update server of the tests (update_test_server.py) on 127.0.0.1
// and a free port. It answers checks as SetAnswer says, serves the files put
// in FilesFolder() and records every request.
class UpdateTestServer {
public:
    UpdateTestServer();
    ~UpdateTestServer();
    UpdateTestServer(const UpdateTestServer&) = delete;
    UpdateTestServer& operator=(const UpdateTestServer&) = delete;

    bool Start();
    void Stop();
    QString ErrorText() const;

    // "{base}" in body becomes Base().
    bool SetAnswer(int status, const QString& body, int delayMs = 0);
    // Takes the request and never answers it.
    bool SetStall();
    // Answers 200 with body, then bytes without end, with no length announced.
    bool SetEndlessAnswer(const QString& body);

    // "127.0.0.1:<port>", as the UpdateServer setting takes it.
    QString Address() const;
    QString Base() const;
    QString FilesFolder() const;

    // Each request so far: method, path, headers (lower-case names), body,
    // and active (how many were under way when it came, itself included).
    QList<QJsonObject> Requests() const;
    // For each endless answer ended so far (at /endless?length=N, or to a
    // check): the bytes sent before the client left.
    QList<qint64> EndlessBytesSent() const;

private:
    bool WriteAnswer(const QJsonObject& answer);
    QList<QJsonObject> ReadLog(const QString& name) const;
    bool Fail(const QString& reason);

    std::unique_ptr<QProcess> Process;
    QTemporaryDir Root;
    quint16 Port = 0;
    QString Error;
};
