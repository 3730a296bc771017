// How FtpClient connects: the address, TLS, the login, and the session's
// set-up, sent in as few round trips as the server's answers allow.
#include "ftp/FtpClient.h"

#include "ftp/HostResolver.h"
#include "ftp/SecretMask.h"
#include "ftp/ServerAddressText.h"

#include <QScopeGuard>

namespace {

bool IsUtf8(const QByteArray& codePage)
{
    return codePage.compare("UTF-8", Qt::CaseInsensitive) == 0 || codePage.compare("UTF8", Qt::CaseInsensitive) == 0;
}

} // namespace

FtpResult FtpClient::Connect(const QString& typedHost, quint16 port, const QString& user, const QString& password, bool passive)
{
    // A job may hold an IPv6 address in the brackets it is written in beside a port.
    ServerAddressText plain;
    const QString host = ServerAddressText::Parse(typedHost, false, &plain) ? plain.Host : typedHost;
    Close();
    State = FtpConnectionState {};
    State.Passive = passive;
    if (Settings.Security == TlsMode::Off && Settings.TlsRequired)
        return Control.Failure(FtpError::PlainConnectionRefused);

    QByteArray userBytes;
    QByteArray passwordBytes;
    const auto forgetPassword = qScopeGuard([&passwordBytes] { SecretMask::Wipe(passwordBytes); });
    if (host.contains(u'\r') || host.contains(u'\n') || !Encode(user, &userBytes) || !Encode(password, &passwordBytes))
        return Control.Failure(FtpError::InvalidArgument);

    QList<SocketAddress> addresses;
    switch (HostResolver::Resolve(host, port, Deadline::AfterMilliseconds(Settings.Limits.ConnectMilliseconds), Cancel, &addresses)) {
    case HostResolver::Status::Ok:
        break;
    case HostResolver::Status::NotFound:
        return Control.Failure(FtpError::NameNotResolved);
    case HostResolver::Status::TimedOut:
        return Control.Failure(FtpError::TimedOut);
    case HostResolver::Status::Cancelled:
        return Control.Failure(FtpError::Cancelled);
    }
    if (const FtpResult connected = Control.Connect(addresses); !connected)
        return connected;
    // Kept while connected, for masking server lines that echo it.
    Control.MaskSecret(password);
    State.Server = Control.PeerAddress();
    if (Settings.Security != TlsMode::Off) {
        State.Tls = std::make_unique<TlsContext>(host, Settings.PinnedFingerprint);
        if (Settings.Security == TlsMode::Implicit) {
            if (const FtpResult secured = Control.StartTls(*State.Tls); !secured)
                return secured;
        }
    }

    FtpReply greeting;
    if (const FtpResult greeted = Control.ReadFinal(&greeting, Control.ReplyDeadline()); !greeted)
        return greeted;
    if (!greeting.IsPositive())
        return Control.End(Control.Failure(FtpError::ConnectionRefused, greeting.LastLine()));
    if (Settings.Security == TlsMode::Explicit) {
        if (const FtpResult secured = RequestTls(); !secured)
            return secured;
    }
    if (const FtpResult loggedIn = LogIn(userBytes, passwordBytes); !loggedIn)
        return loggedIn;
    const bool featuresKnown = Learnt && Learnt->IsFor(State.Server, userBytes, Settings.Security);
    if (featuresKnown)
        State.Features = Learnt->Features;
    if (const FtpResult setUp = SetUpSession(featuresKnown); !setUp)
        return setUp;
    Learnt = LearntFeatures {State.Server, userBytes, Settings.Security, State.Features};
    State.LoggedIn = true;
    return {};
}

bool FtpClient::LearntFeatures::IsFor(const SocketAddress& server, const QByteArray& user, TlsMode security) const
{
    return Server.SameHost(server) && Server.Port() == server.Port() && User == user && Security == security;
}

// A server that will not speak TLS ends the connect: nothing, the login
// least of all, goes out in clear text instead.
FtpResult FtpClient::RequestTls()
{
    FtpReply reply;
    if (const FtpResult answered = Control.Exchange("AUTH TLS", &reply); !answered)
        return answered;
    if (reply.Code != 234)
        return Control.End(Control.Failure(FtpError::TlsRefused, reply.LastLine()));
    // Bytes that came in clear text after the 234 would be read as
    // answers to what is later sent inside TLS.
    if (Control.HasUnreadBytes())
        return Control.End(Control.Failure(FtpError::TlsFailed));
    return Control.StartTls(*State.Tls);
}

// USER and PASS go out together: a server that needs no password answers
// PASS as well, and one that refuses the user may close before it does.
FtpResult FtpClient::LogIn(const QByteArray& user, const QByteArray& password)
{
    QByteArray pass = "PASS " + password;
    const Deadline deadline = Control.ReplyDeadline();
    const QByteArray userLine = "USER " + user;
    const FtpResult sent = Control.Send({userLine, pass}, deadline);
    SecretMask::Wipe(pass);
    if (!sent)
        return sent;
    FtpReply reply;
    if (const FtpResult answered = Control.Read(&reply, deadline); !answered)
        return answered;
    const bool passwordNeeded = reply.IsIntermediate() && reply.Code == 331;
    if (passwordNeeded || reply.IsPositive()) {
        FtpReply toPassword;
        if (const FtpResult answered = Control.Read(&toPassword, deadline); !answered)
            return answered;
        if (passwordNeeded)
            reply = toPassword;
    }
    if (reply.IsPositive())
        return {};
    return Control.End(Control.Failure(FtpError::LoginRefused, reply.LastLine()));
}

// Servers answer commands in the order they came, so what the session needs
// before its first command (PBSZ and PROT, OPTS UTF8, TYPE I) goes out with
// that command. Only FEAT, where this server's features are not known from
// an earlier login, and OPTS MLST, whose answer changes how listings are
// read, wait for their replies here.
FtpResult FtpClient::SetUpSession(bool featuresKnown)
{
    if (State.Tls) {
        // Data connections in TLS as well; a server that refuses keeps us off its files.
        Control.SendWithNext("PBSZ 0", FtpError::TlsRefused);
        Control.SendWithNext("PROT P", FtpError::TlsRefused);
    }
    if (!featuresKnown) {
        FtpReply features;
        if (const FtpResult answered = Control.Exchange("FEAT", &features); !answered)
            return answered;
        // A server that answers FEAT badly is still one to work with.
        if (features.IsPositive())
            State.Features = FtpFeatures::FromReply(features.Lines);
    }
    if (State.Features.Utf8 && IsUtf8(Settings.CodePage))
        Control.SendWithNext("OPTS UTF8 ON", FtpError::None);
    if (const FtpResult facts = AskForListingFacts(); !facts)
        return facts;
    // Files move as the bytes they are; a server that will not is no server to sync with.
    Control.SendWithNext("TYPE I", FtpError::CommandRefused);
    return {};
}

// Asks for the facts a listing needs only when the server leaves one of them out.
FtpResult FtpClient::AskForListingFacts()
{
    struct Fact {
        QByteArrayView Name;
        bool Needed;
    };
    constexpr Fact Wanted[] = {{"type", true}, {"size", true}, {"modify", true}, {"unique", false}, {"perm", false}};
    QByteArray facts;
    bool missing = false;
    for (const Fact& fact : Wanted) {
        if (!State.Features.MlstFacts.contains(fact.Name))
            continue;
        facts += fact.Name.toByteArray() + ';';
        missing = missing || (fact.Needed && !State.Features.MlstFactsEnabled.contains(fact.Name));
    }
    if (!State.Features.Mlst || !missing)
        return {};
    FtpReply reply;
    const FtpResult answered = Control.Exchange("OPTS MLST " + facts, &reply);
    if (answered && reply.IsPositive())
        State.Features.MlstFactsEnabled = facts.chopped(1).split(';');
    return answered;
}
