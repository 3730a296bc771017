#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A real ssh-agent for tests, in the foreground on a socket of its own,
// holding the keys ssh-add gives it. It ends with this object.
class SshTestAgent {
public:
    SshTestAgent() = default;
    ~SshTestAgent();
    SshTestAgent(const SshTestAgent&) = delete;
    SshTestAgent& operator=(const SshTestAgent&) = delete;

    // False with ErrorText() when the agent did not come up.
    bool Start();
    // Adds a key without a passphrase.
    bool Add(const QString& keyFile);
    QString SocketPath() const;
    // Stops (SIGSTOP) or continues the agent: a stopped agent takes
    // connections and requests and never answers.
    void Stall();
    void Resume();
    QString ErrorText() const { return Error; }

private:
    std::unique_ptr<QTemporaryDir> WorkDir;
    std::unique_ptr<QProcess> Process;
    QString Error;
};
