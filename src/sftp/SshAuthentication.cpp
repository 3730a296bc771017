#include "sftp/SshAuthentication.h"

#include <QFile>

#include <cstdlib>
#include <cstring>

namespace {

// What the keyboard-interactive callback answers with; reached through the
// session's abstract pointer, the only context libssh2 hands it.
struct KeyboardAnswer {
    QByteArray Password;
    bool Given = false;
};

void AnswerKeyboard(const char*, int, const char*, int, int promptCount, const LIBSSH2_USERAUTH_KBDINT_PROMPT* prompts,
    LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract)
{
    auto* answer = static_cast<KeyboardAnswer*>(*abstract);
    // One hidden prompt is the password; anything else, or asking twice, gets nothing.
    const bool answerable = answer && !answer->Given && promptCount == 1 && !prompts[0].echo;
    for (int index = 0; index < promptCount; ++index) {
        responses[index].text = nullptr;
        responses[index].length = 0;
    }
    if (!answerable)
        return;
    answer->Given = true;
    // libssh2 frees the answer with free().
    char* text = static_cast<char*>(std::malloc(size_t(answer->Password.size()) + 1));
    if (!text)
        return;
    std::memcpy(text, answer->Password.constData(), size_t(answer->Password.size()) + 1);
    responses[0].text = text;
    responses[0].length = unsigned(answer->Password.size());
}

bool IsRefusal(int code)
{
    switch (code) {
    case LIBSSH2_ERROR_AUTHENTICATION_FAILED:
    case LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED:
    case LIBSSH2_ERROR_PASSWORD_EXPIRED:
    case LIBSSH2_ERROR_METHOD_NOT_SUPPORTED:
    case LIBSSH2_ERROR_FILE:
    case LIBSSH2_ERROR_AGENT_PROTOCOL:
    case LIBSSH2_ERROR_PUBLICKEY_PROTOCOL:
        return true;
    default:
        return false;
    }
}

} // namespace

SshAuthentication::SshAuthentication(SshSession& session, const SftpConnectOptions& options)
    : Session(session)
    , Options(options)
    , User(options.User.toUtf8())
{
}

SshAuthentication::Attempt SshAuthentication::Judge(const SshSession::Step& step, const QString& what)
{
    if (!step.Outcome.IsOk()) {
        Failure = step.Outcome;
        return Attempt::Ended;
    }
    if (step.Code == 0)
        return Attempt::Accepted;
    if (IsRefusal(step.Code) && !Session.IsBroken()) {
        Tried << what;
        return Attempt::Refused;
    }
    Failure = Session.LibraryFailure();
    return Attempt::Ended;
}

SftpOutcome SshAuthentication::LogIn()
{
    LIBSSH2_SESSION* session = Session.Handle();
    char* offered = nullptr;
    const SshSession::Step listed = Session.Run([&] {
        offered = libssh2_userauth_list(session, User.constData(), unsigned(User.size()));
        if (offered || libssh2_userauth_authenticated(session))
            return 0;
        return libssh2_session_last_errno(session);
    });
    if (!listed.Outcome.IsOk())
        return listed.Outcome;
    if (libssh2_userauth_authenticated(session))
        return SftpOutcome::Success();
    if (!offered)
        return Session.LibraryFailure();

    const QByteArray methods = offered;
    for (const QByteArray& method : methods.split(',')) {
        QList<Attempt> attempts;
        if (method == "publickey") {
            attempts << WithAgent();
            if (attempts.last() == Attempt::Refused)
                attempts << WithKeyFile();
        } else if (method == "password") {
            attempts << WithPassword();
        } else if (method == "keyboard-interactive") {
            attempts << WithKeyboard();
        }
        if (attempts.contains(Attempt::Accepted))
            return SftpOutcome::Success();
        if (attempts.contains(Attempt::Ended))
            return Failure;
    }
    QString detail = QStringLiteral("server offers ") + QString::fromLatin1(methods);
    if (!Tried.isEmpty())
        detail += QStringLiteral("; tried ") + Tried.join(QStringLiteral(", "));
    return SftpOutcome::Failure(SftpOutcomeKind::AuthRefused, detail);
}

SshAuthentication::Attempt SshAuthentication::WithAgent()
{
    if (Options.AgentSocket.isEmpty())
        return Attempt::Refused;
    LIBSSH2_AGENT* agent = libssh2_agent_init(Session.Handle());
    if (!agent)
        return Attempt::Refused;
    const QByteArray socketPath = QFile::encodeName(Options.AgentSocket);
    libssh2_agent_set_identity_path(agent, socketPath.constData());
    Attempt result = Attempt::Refused;
    if (libssh2_agent_connect(agent) == 0 && libssh2_agent_list_identities(agent) == 0) {
        libssh2_agent_publickey* identity = nullptr;
        libssh2_agent_publickey* previous = nullptr;
        while (result == Attempt::Refused && libssh2_agent_get_identity(agent, &identity, previous) == 0) {
            const SshSession::Step step
                = Session.Run([&] { return libssh2_agent_userauth(agent, User.constData(), identity); });
            result = Judge(step, QStringLiteral("agent key ") + QString::fromUtf8(identity->comment));
            previous = identity;
        }
        libssh2_agent_disconnect(agent);
    } else {
        Tried << QStringLiteral("agent (not reachable)");
    }
    libssh2_agent_free(agent);
    return result;
}

SshAuthentication::Attempt SshAuthentication::WithKeyFile()
{
    if (Options.KeyFile.isEmpty())
        return Attempt::Refused;
    const QByteArray keyFile = QFile::encodeName(Options.KeyFile);
    const QByteArray passphrase = Options.KeyPassphrase.toUtf8();
    const SshSession::Step step = Session.Run([&] {
        return libssh2_userauth_publickey_fromfile_ex(Session.Handle(), User.constData(), unsigned(User.size()), nullptr,
            keyFile.constData(), passphrase.isEmpty() ? nullptr : passphrase.constData());
    });
    return Judge(step, QStringLiteral("key file"));
}

SshAuthentication::Attempt SshAuthentication::WithPassword()
{
    if (Options.Password.isEmpty())
        return Attempt::Refused;
    const QByteArray password = Options.Password.toUtf8();
    const SshSession::Step step = Session.Run([&] {
        return libssh2_userauth_password_ex(Session.Handle(), User.constData(), unsigned(User.size()),
            password.constData(), unsigned(password.size()), nullptr);
    });
    return Judge(step, QStringLiteral("password"));
}

SshAuthentication::Attempt SshAuthentication::WithKeyboard()
{
    if (Options.Password.isEmpty())
        return Attempt::Refused;
    KeyboardAnswer answer {Options.Password.toUtf8()};
    void** abstract = libssh2_session_abstract(Session.Handle());
    void* before = *abstract;
    *abstract = &answer;
    const SshSession::Step step = Session.Run([&] {
        return libssh2_userauth_keyboard_interactive_ex(Session.Handle(), User.constData(), unsigned(User.size()),
            AnswerKeyboard);
    });
    *abstract = before;
    return Judge(step, QStringLiteral("keyboard-interactive"));
}
