/*
 * Tries the configured credentials against the methods the server offers until one is accepted,
 * the session ends or nothing is left. LogIn fetches the method list and calls the matching
 * attempts; these run their libssh2 call through Session.Run and let Judge sort the result.
 * Refusals are collected in Tried for the final message, while an outcome that ends the login is
 * left in Failure. The two callbacks run inside those libssh2 calls and reach their context
 * through the abstract pointer.
 */
#include "sftp/SshAuthentication.h"

#include "sftp/SshAgent.h"
#include "sftp/SshWireReader.h"

#include <QFile>

#include <cstdlib>
#include <cstring>

namespace {

// What the keyboard-interactive callback answers with; reached through the
// session's abstract pointer, the only context libssh2 hands it.
struct KeyboardAnswer {
    QByteArray Password;
    // Set once the password has been handed out, so a later round of prompts in the same login
    // gets empty answers.
    bool Given = false;
};

// The server chooses the number and wording of the prompts and may ask in several rounds. A single
// prompt with echo on is not taken for a password prompt and gets an empty answer.
void AnswerKeyboard(const char*, int, const char*, int, int promptCount, const LIBSSH2_USERAUTH_KBDINT_PROMPT* prompts,
    LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract)
{
    auto* answer = static_cast<KeyboardAnswer*>(*abstract);
    // One hidden prompt is the password; anything else, or asking twice, gets nothing.
    const bool answerable = answer && !answer->Given && promptCount == 1 && !prompts[0].echo;
    // Cleared before any return, so prompts left unanswered carry a null text of length 0 and not
    // stray memory.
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
    // The copy includes the terminating zero, the length does not: "abc" takes 4 bytes and reports
    // 3.
    std::memcpy(text, answer->Password.constData(), size_t(answer->Password.size()) + 1);
    responses[0].text = text;
    responses[0].length = unsigned(answer->Password.size());
}

// What the agent signing callback works with; libssh2 passes it through.
struct AgentSigning {
    SshAgent& Agent;
    QByteArray KeyBlob;
    // Carries the agent's outcome past libssh2, which takes only an integer from the callback.
    SftpOutcome Failure;
};

// The data to sign names the algorithm the server is to check (RFC 4252,
// section 7); for an RSA key the agent must be told which hash it means.
quint32 SigningFlags(const QByteArray& data)
{
    SshWireReader reader(data);
    QByteArray skipped;
    quint8 byte = 0;
    QByteArray algorithm;
    // The fields before the algorithm are read in order because each string's length decides where
    // the next field starts. Data that does not parse gives 0, no flags.
    if (!reader.String(&skipped) || !reader.Byte(&byte) || !reader.String(&skipped) || !reader.String(&skipped)
        || !reader.String(&skipped) || !reader.Byte(&byte) || !reader.String(&algorithm))
        return 0;
    if (algorithm == "rsa-sha2-256")
        return SshAgent::RsaSha256;
    if (algorithm == "rsa-sha2-512")
        return SshAgent::RsaSha512;
    // Other algorithms, such as "ssh-ed25519", leave the agent no hash to choose.
    return 0;
}

// Hands libssh2 the bare signature bytes; the algorithm name in the agent's answer is not passed
// on. The call waits for the agent under the agent's own timeout, and the cause of a failure is
// stored before -1 is returned.
int SignWithAgent(LIBSSH2_SESSION*, unsigned char** signature, size_t* length, const unsigned char* data,
    size_t dataLength, void** abstract)
{
    auto* signing = static_cast<AgentSigning*>(*abstract);
    const QByteArray toSign(reinterpret_cast<const char*>(data), qsizetype(dataLength));
    const SftpResult<SshAgent::Signature> signed_ = signing->Agent.Sign(signing->KeyBlob, toSign, SigningFlags(toSign));
    if (!signed_.IsOk()) {
        signing->Failure = signed_.Outcome;
        return -1;
    }
    // libssh2 frees the signature with free().
    auto* bytes = static_cast<unsigned char*>(std::malloc(size_t(signed_.Value.Bytes.size())));
    if (!bytes)
        return -1;
    std::memcpy(bytes, signed_.Value.Bytes.constData(), size_t(signed_.Value.Bytes.size()));
    *signature = bytes;
    *length = size_t(signed_.Value.Bytes.size());
    return 0;
}

// Tells codes after which another credential may be tried on the same session from those that end
// the login. An unreadable key file counts as a refusal too, so it does not keep the password from
// being tried.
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

// Session and options are held by reference and must outlive this object. The user name is
// converted once, so its bytes stay put while calls are repeated.
SshAuthentication::SshAuthentication(SshSession& session, const SftpConnectOptions& options)
    : Session(session)
    , Options(options)
    , User(options.User.toUtf8())
{
}

// The step's outcome comes first: after a timeout or cancel the code says nothing about the
// credential. A refusal code counts only while the session is intact; otherwise LibraryFailure
// marks it broken and keeps the library's message.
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
    // A null list can mean that the server let the user in without credentials, that the call
    // would block, or that it failed. The lambda turns this into 0 or the library's error code,
    // the form in which Run takes a result.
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

    // Copied, because the list belongs to the session and the attempts below go on using that
    // session.
    const QByteArray methods = offered;
    for (const QByteArray& method : methods.split(',')) {
        // With "publickey,password" the agent's keys come first, then the key file, then the
        // password. A method not handled here leaves the list empty, and the loop moves on.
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
    // Credentials that were not configured are refused without entering Tried, so the text names
    // what was really attempted, as in "server offers publickey,password; tried password".
    QString detail = QStringLiteral("server offers ") + QString::fromLatin1(methods);
    if (!Tried.isEmpty())
        detail += QStringLiteral("; tried ") + Tried.join(QStringLiteral(", "));
    return SftpOutcome::Failure(SftpOutcomeKind::AuthRefused, detail);
}

SshAuthentication::Attempt SshAuthentication::WithAgent()
{
    if (Options.AgentSocket.isEmpty())
        return Attempt::Refused;
    SshAgent agent(Session.Cancellation(), Session.ReplyTimeout());
    // Starts with Connect's outcome and no keys, so the checks below serve both for a failed
    // connection and for a failed listing.
    SftpResult<QList<SshAgent::Identity>> identities {agent.Connect(Options.AgentSocket), {}};
    if (identities.IsOk())
        identities = agent.Identities();
    if (identities.Outcome.EndsSession()) {
        Failure = identities.Outcome;
        return Attempt::Ended;
    }
    if (!identities.IsOk()) {
        Tried << SftpOutcomeText(identities.Outcome);
        return Attempt::Refused;
    }
    for (const SshAgent::Identity& identity : std::as_const(identities.Value)) {
        // A fresh record for each key, so one key's failure is not mistaken for the next one's.
        AgentSigning signing {agent, identity.KeyBlob, {}};
        void* abstract = &signing;
        const SshSession::Step step = Session.Run([&] {
            return libssh2_userauth_publickey(Session.Handle(), User.constData(),
                reinterpret_cast<const unsigned char*>(identity.KeyBlob.constData()), size_t(identity.KeyBlob.size()),
                SignWithAgent, &abstract);
        });
        // Must precede Judge, which sees just libssh2's code for a failed callback and could take
        // a cancelled or hung agent for a refused key.
        if (signing.Failure.EndsSession()) {
            Failure = signing.Failure;
            return Attempt::Ended;
        }
        const Attempt attempt = Judge(step, QStringLiteral("agent key ") + QString::fromUtf8(identity.Comment));
        if (attempt != Attempt::Refused)
            return attempt;
    }
    return Attempt::Refused;
}

SshAuthentication::Attempt SshAuthentication::WithKeyFile()
{
    if (Options.KeyFile.isEmpty())
        return Attempt::Refused;
    const QByteArray keyFile = QFile::encodeName(Options.KeyFile);
    const QByteArray passphrase = Options.KeyPassphrase.toUtf8();
    // The null argument is the public key file; libssh2 then derives the public key from the
    // private one.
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
    // Without a password change callback, an expired password comes back as an error, which
    // IsRefusal counts as a refusal.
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
    // The answer lives on this stack frame, so the session's former pointer is put back before
    // returning, whatever the result.
    void* before = *abstract;
    *abstract = &answer;
    const SshSession::Step step = Session.Run([&] {
        return libssh2_userauth_keyboard_interactive_ex(Session.Handle(), User.constData(), unsigned(User.size()),
            AnswerKeyboard);
    });
    *abstract = before;
    return Judge(step, QStringLiteral("keyboard-interactive"));
}
