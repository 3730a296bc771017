#pragma once

#include "sftp/SftpConnectOptions.h"
#include "sftp/SftpOutcome.h"
#include "sftp/SshSession.h"

#include <QStringList>

// Logs in with what the options offer (the agent's keys and the key file
// for "publickey", the password for "password" and "keyboard-interactive"),
// in the order of the methods the server names. Only after the host key
// has been accepted.
class SshAuthentication {
public:
    SshAuthentication(SshSession& session, const SftpConnectOptions& options);

    SftpOutcome LogIn();

private:
    enum class Attempt { Accepted, Refused, Ended };

    Attempt WithAgent();
    Attempt WithKeyFile();
    Attempt WithPassword();
    Attempt WithKeyboard();
    // Refused when the server said no; Ended, with Failure set, when the connection went.
    Attempt Judge(const SshSession::Step& step, const QString& what);

    SshSession& Session;
    const SftpConnectOptions& Options;
    QByteArray User;
    QStringList Tried;
    SftpOutcome Failure;
};
