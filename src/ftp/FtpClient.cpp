// FtpClient's settings and state, and the commands that need no data connection.
#include "ftp/FtpClient.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {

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
    Learnt = other.Learnt;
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
