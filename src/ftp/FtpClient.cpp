// FtpClient's settings and connection: connect, TLS, login, features, and
// the commands that need no data connection.
#include "ftp/FtpClient.h"

#include "ftp/HostResolver.h"
#include "ftp/SecretMask.h"
#include "ftp/ServerAddressText.h"

#include <QScopeGuard>
#include <QStringDecoder>
#include <QStringEncoder>

namespace {

bool IsUtf8(const QByteArray& codePage)
{
    return codePage.compare("UTF-8", Qt::CaseInsensitive) == 0 || codePage.compare("UTF8", Qt::CaseInsensitive) == 0;
}

// CR, LF or NUL in a path would end the command early.
bool IsSendable(const QByteArray& bytes)
{
    return !bytes.contains('\r') && !bytes.contains('\n') && !bytes.contains('\0');
}

bool IsRestartAtZero(const QString& command)
{
    return command.startsWith(QLatin1String("REST "), Qt::CaseInsensitive) && command.mid(5).trimmed() == QLatin1String("0");
}

} // namespace

FtpClient::FtpClient()
    : Control(Cancel, Settings, [this] { Disconnect(); })
    , Data(Cancel, Control, Settings)
{
}

FtpClient::~FtpClient()
{
    Close();
}

void FtpClient::SetCancelToken(CancelTokenPtr token)
{
    Binding.Bind(std::move(token));
}

void FtpClient::SetTimeouts(const Timeouts& timeouts)
{
    Settings.Limits = timeouts;
}

void FtpClient::SetTls(TlsMode mode, const QString& pinnedFingerprint)
{
    Settings.Security = mode;
    Settings.PinnedFingerprint = pinnedFingerprint;
}

void FtpClient::SetRequireTls(bool required)
{
    Settings.TlsRequired = required;
}

void FtpClient::SetCodePage(const QByteArray& codePage)
{
    Settings.CodePage = QStringDecoder(codePage.constData()).isValid() ? codePage : QByteArray("UTF-8");
}

void FtpClient::TakeSettingsOf(const FtpClient& other)
{
    Settings = other.Settings;
}

bool FtpClient::IsConnected() const
{
    return State.LoggedIn;
}

quint64 FtpClient::CommandsSent() const
{
    return Control.CommandsSent();
}

void FtpClient::Abort()
{
    Cancel.Raise();
}

void FtpClient::Disconnect()
{
    Data.Close();
    Control.Close();
    State.LoggedIn = false;
    State.Direction = FtpTransfer::None;
}

FtpResult FtpClient::NotConnected() const
{
    return Control.Failure(FtpError::NotConnected);
}

void FtpClient::Close()
{
    if (State.LoggedIn && State.Direction == FtpTransfer::None)
        Control.SayGoodbye();
    Disconnect();
}

FtpResult FtpClient::Encode(const QString& text, QByteArray* bytes)
{
    // CR, LF or NUL in a name would end the command early and let the rest
    // of the name reach the server as a command of its own.
    if (text.contains(u'\r') || text.contains(u'\n') || text.contains(QChar(0)))
        return Control.Failure(FtpError::InvalidArgument);
    QStringEncoder encoder(Settings.CodePage.constData());
    *bytes = encoder(text);
    if (encoder.hasError())
        return Control.Failure(FtpError::InvalidArgument);
    return {};
}

FtpResult FtpClient::Sendable(const QByteArray& bytes) const
{
    return IsSendable(bytes) ? FtpResult() : Control.Failure(FtpError::InvalidArgument);
}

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
    if (State.Tls) {
        if (const FtpResult protectedData = ProtectData(); !protectedData)
            return protectedData;
    }
    // A server that answers FEAT badly is still one to work with, while the connection holds.
    if (const FtpResult features = ReadFeatures(); !features && !Control.IsOpen())
        return features;
    FtpReply binary;
    if (const FtpResult typed = Control.Exchange("TYPE I", &binary); !typed)
        return typed;
    if (!binary.IsPositive())
        return Control.End(Control.Failure(FtpError::CommandRefused, binary.LastLine()));
    State.LoggedIn = true;
    return {};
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

// Data connections in TLS as well; a server that refuses keeps us off its files.
FtpResult FtpClient::ProtectData()
{
    FtpReply reply;
    if (const FtpResult answered = Control.Exchange("PBSZ 0", &reply); !answered)
        return answered;
    if (reply.IsPositive()) {
        if (const FtpResult answered = Control.Exchange("PROT P", &reply); !answered)
            return answered;
    }
    if (reply.IsPositive())
        return {};
    return Control.End(Control.Failure(FtpError::TlsRefused, reply.LastLine()));
}

FtpResult FtpClient::LogIn(const QByteArray& user, const QByteArray& password)
{
    FtpReply reply;
    if (const FtpResult answered = Control.Exchange("USER " + user, &reply); !answered)
        return answered;
    if (reply.IsIntermediate() && reply.Code == 331) {
        QByteArray pass = "PASS " + password;
        const FtpResult answered = Control.Exchange(pass, &reply);
        SecretMask::Wipe(pass);
        if (!answered)
            return answered;
    }
    if (reply.IsPositive())
        return {};
    return Control.End(Control.Failure(FtpError::LoginRefused, reply.LastLine()));
}

FtpResult FtpClient::ReadFeatures()
{
    FtpReply features;
    if (const FtpResult answered = Control.Exchange("FEAT", &features); !answered || !features.IsPositive())
        return answered;
    State.Features = FtpFeatures::FromReply(features.Lines);
    FtpReply ignored;
    if (State.Features.Utf8 && IsUtf8(Settings.CodePage)) {
        if (const FtpResult answered = Control.Exchange("OPTS UTF8 ON", &ignored); !answered)
            return answered;
    }
    // Ask for the facts a listing needs only when the server leaves one of them out.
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
    const FtpResult answered = Control.Exchange("OPTS MLST " + facts, &ignored);
    if (answered && ignored.IsPositive())
        State.Features.MlstFactsEnabled = facts.chopped(1).split(';');
    return answered;
}

FtpResult FtpClient::Command(const QString& command)
{
    if (!State.LoggedIn)
        return NotConnected();
    QByteArray line;
    if (const FtpResult encoded = Encode(command, &line); !encoded)
        return encoded;
    // The server's restart offset is 0 unless a restart is pending, so
    // "REST 0" needs no round trip.
    if (IsRestartAtZero(command) && !State.RestartPending)
        return {};
    // Nothing tells whether the command names a path, so it goes out from the login folder.
    if (const FtpResult ready = ReturnToLoginFolder(); !ready)
        return ready;
    FtpReply reply;
    if (const FtpResult answered = Control.Exchange(line, &reply); !answered)
        return answered;
    if (!reply.IsPositive() && !reply.IsIntermediate())
        return Control.Failure(FtpError::CommandRefused, reply.LastLine());
    if (command.startsWith(QLatin1String("REST "), Qt::CaseInsensitive))
        State.RestartPending = !IsRestartAtZero(command);
    return {};
}

FtpResult FtpClient::CreateDirectory(const QString& path)
{
    return WithBytes(path, [&](const QByteArray& bytes) { return CreateDirectory(bytes); });
}

FtpResult FtpClient::CreateDirectory(const QByteArray& path)
{
    if (!State.LoggedIn)
        return NotConnected();
    if (const FtpResult ready = Sendable(path); !ready)
        return ready;
    if (const FtpResult ready = ReadyFor(path); !ready)
        return ready;
    FtpReply reply;
    if (const FtpResult answered = Control.Exchange("MKD " + path, &reply); !answered)
        return answered;
    return reply.IsPositive() ? FtpResult() : Control.Failure(FtpError::CommandRefused, reply.LastLine());
}
