#include "ftp/FtpClient.h"

#include "ftp/HostResolver.h"
#include "ftp/RemotePath.h"
#include "ftp/ServerAddressText.h"
#include "platform/SystemErrorText.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QStringEncoder>

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

namespace {

// Servers send one or two before a transfer; endless ones must not hold a call.
constexpr int MaxPreliminaryReplies = 8;

bool IsUtf8(const QByteArray& codePage)
{
    return codePage.compare("UTF-8", Qt::CaseInsensitive) == 0 || codePage.compare("UTF8", Qt::CaseInsensitive) == 0;
}

// The numbers of "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)"; only the port is used.
bool ParsePassivePort(const QByteArray& line, quint16* port)
{
    qsizetype at = 3;
    while (at < line.size() && !(line[at] >= '0' && line[at] <= '9'))
        ++at;
    const QList<QByteArray> fields = line.mid(at).split(',');
    if (fields.size() < 6)
        return false;
    int numbers[6] = {};
    for (int i = 0; i < 6; ++i) {
        QByteArray field = fields[i].trimmed();
        if (i == 5) {
            qsizetype digits = 0;
            while (digits < field.size() && field[digits] >= '0' && field[digits] <= '9')
                ++digits;
            field.truncate(digits);
        }
        bool ok = false;
        numbers[i] = field.toInt(&ok);
        if (!ok || numbers[i] < 0 || numbers[i] > 255)
            return false;
    }
    *port = quint16(numbers[4] * 256 + numbers[5]);
    return *port != 0;
}

// The port of "229 Entering Extended Passive Mode (|||port|)".
bool ParseExtendedPassivePort(const QByteArray& line, quint16* port)
{
    const qsizetype open = line.indexOf('(');
    if (open < 0 || open + 4 >= line.size())
        return false;
    const char delimiter = line[open + 1];
    if (line[open + 2] != delimiter || line[open + 3] != delimiter)
        return false;
    const qsizetype close = line.indexOf(delimiter, open + 4);
    if (close < 0)
        return false;
    bool ok = false;
    const uint value = line.mid(open + 4, close - open - 4).toUInt(&ok);
    if (!ok || value == 0 || value > 65535)
        return false;
    *port = quint16(value);
    return true;
}

// Overwrites a secret's bytes before they go back to the allocator.
void Wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    bytes.clear();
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
    : Control(Cancel)
    , Data(Cancel)
    , Listener(Cancel)
{
}

FtpClient::~FtpClient()
{
    Close();
    if (Token)
        Token->Detach(&Cancel);
}

void FtpClient::SetCancelToken(CancelTokenPtr token)
{
    if (Token)
        Token->Detach(&Cancel);
    Cancel.Reset();
    Token = std::move(token);
    if (Token)
        Token->Attach(&Cancel);
}

void FtpClient::SetTimeouts(const Timeouts& timeouts)
{
    Limits = timeouts;
}

void FtpClient::SetTls(TlsMode mode, const QString& pinnedFingerprint)
{
    Security = mode;
    PinnedFingerprint = pinnedFingerprint;
}

void FtpClient::SetRequireTls(bool required)
{
    TlsRequired = required;
}

void FtpClient::SetCodePage(const QByteArray& codePage)
{
    CodePage = QStringDecoder(codePage.constData()).isValid() ? codePage : QByteArray("UTF-8");
}

void FtpClient::TakeSettingsOf(const FtpClient& other)
{
    Limits = other.Limits;
    Security = other.Security;
    PinnedFingerprint = other.PinnedFingerprint;
    TlsRequired = other.TlsRequired;
    CodePage = other.CodePage;
}

bool FtpClient::IsConnected() const
{
    return Connected;
}

quint64 FtpClient::CommandsSent() const
{
    return CommandCount;
}

void FtpClient::Abort()
{
    Cancel.Raise();
}

FtpResult FtpClient::Outcome(bool succeeded) const
{
    return succeeded ? FtpResult() : Failure;
}

bool FtpClient::Fail(FtpError error, const QByteArray& serverLine)
{
    // A server may echo what it was sent; the password never reaches a text,
    // not even in part, so it is masked before the line is cut for display.
    const QString line = QStringDecoder(CodePage.constData())(serverLine);
    const bool coded = serverLine.size() >= 3 && std::all_of(serverLine.cbegin(), serverLine.cbegin() + 3, [](char c) {
        return c >= '0' && c <= '9';
    });
    Failure = FtpResult::Failure(error, PasswordMask.Apply(line), coded ? serverLine.left(3).toInt() : 0);
    return false;
}

bool FtpClient::FailSocket(const TcpSocket& socket, TcpSocket::Status status, FtpError otherwise)
{
    switch (status) {
    case TcpSocket::Status::Ok:
        return true;
    case TcpSocket::Status::TimedOut:
        return Fail(FtpError::TimedOut);
    case TcpSocket::Status::Cancelled:
        return Fail(FtpError::Cancelled);
    case TcpSocket::Status::Refused:
        return Fail(FtpError::ConnectionRefused);
    case TcpSocket::Status::Failed:
        // The system's text is no server line: it is not in the server's code page.
        Failure = FtpResult::Failure(FtpError::NetworkError, SystemErrorText(socket.LastErrno()));
        return false;
    case TcpSocket::Status::TlsFailed:
        return Fail(FtpError::TlsFailed, socket.TlsFailureText().toUtf8());
    case TcpSocket::Status::CertificateRejected:
        return Fail(FtpError::CertificateRejected, socket.TlsFailureText().toUtf8());
    case TcpSocket::Status::Closed:
        break;
    }
    return Fail(otherwise);
}

void FtpClient::Disconnect()
{
    Data.Close();
    Listener.Close();
    Control.Close();
    Replies.Clear();
    PasswordMask.Clear();
    PassiveReplyPending = false;
    Connected = false;
    Direction = Transfer::None;
}

void FtpClient::Close()
{
    if (Connected && Direction == Transfer::None)
        Control.Send("QUIT\r\n", Deadline::AfterMilliseconds(1000));
    Disconnect();
}

FtpResult FtpClient::Encode(const QString& text, QByteArray* bytes)
{
    return Outcome(EncodeText(text, bytes));
}

bool FtpClient::EncodeText(const QString& text, QByteArray* bytes)
{
    // CR, LF or NUL in a name would end the command early and let the rest
    // of the name reach the server as a command of its own.
    if (text.contains(u'\r') || text.contains(u'\n') || text.contains(QChar(0)))
        return Fail(FtpError::InvalidArgument);
    QStringEncoder encoder(CodePage.constData());
    *bytes = encoder(text);
    if (encoder.hasError())
        return Fail(FtpError::InvalidArgument);
    return true;
}

bool FtpClient::CheckSendable(const QByteArray& bytes)
{
    return IsSendable(bytes) || Fail(FtpError::InvalidArgument);
}

bool FtpClient::SendCommand(const QByteArray& line)
{
    return SendCommand(line, Deadline::AfterMilliseconds(Limits.ReplyMilliseconds));
}

bool FtpClient::SendCommand(const QByteArray& line, const Deadline& deadline)
{
    return SendCommands({line}, deadline);
}

bool FtpClient::SendCommands(std::initializer_list<QByteArrayView> lines, const Deadline& deadline)
{
    // Whatever comes next is answered after the passive request sent ahead.
    if (PassiveReplyPending) {
        PassiveReplyPending = false;
        FtpReply unused;
        if (!ReadReply(&unused, deadline))
            return false;
    }
    // The lines may carry the password.
    QByteArray framed;
    for (const QByteArrayView line : lines) {
        ++CommandCount;
        framed += line;
        framed += "\r\n";
    }
    const TcpSocket::Status status = Control.Send(framed, deadline);
    Wipe(framed);
    if (status != TcpSocket::Status::Ok) {
        FailSocket(Control, status, FtpError::ConnectionLost);
        Disconnect();
        return false;
    }
    return true;
}

bool FtpClient::ReadReply(FtpReply* reply)
{
    return ReadReply(reply, Deadline::AfterMilliseconds(Limits.ReplyMilliseconds));
}

bool FtpClient::ReadReply(FtpReply* reply, const Deadline& deadline)
{
    char buffer[16 * 1024];
    for (;;) {
        const FtpReplyReader::Status parsed = Replies.Next(reply);
        if (parsed == FtpReplyReader::Status::Complete)
            return true;
        if (parsed == FtpReplyReader::Status::Invalid) {
            Fail(FtpError::BadReply);
            Disconnect();
            return false;
        }
        // A socket with bytes waiting never waits, so a server that keeps
        // sending would never meet the deadline there.
        if (deadline.HasPassed()) {
            Fail(FtpError::TimedOut);
            Disconnect();
            return false;
        }
        qint64 received = 0;
        const TcpSocket::Status status = Control.Receive(buffer, sizeof buffer, &received, deadline);
        if (status != TcpSocket::Status::Ok) {
            FailSocket(Control, status, FtpError::ConnectionLost);
            Disconnect();
            return false;
        }
        Replies.Append(QByteArrayView(buffer, received));
    }
}

bool FtpClient::ReadFinalReply(FtpReply* reply, const Deadline& deadline)
{
    for (int preliminary = 0; preliminary <= MaxPreliminaryReplies; ++preliminary) {
        if (!ReadReply(reply, deadline))
            return false;
        if (!reply->IsPreliminary())
            return true;
    }
    Fail(FtpError::BadReply, reply->LastLine());
    Disconnect();
    return false;
}

bool FtpClient::Exchange(const QByteArray& line, FtpReply* reply)
{
    // One deadline for the whole command, however the reply trickles in.
    const Deadline deadline = Deadline::AfterMilliseconds(Limits.ReplyMilliseconds);
    return SendCommand(line, deadline) && ReadReply(reply, deadline);
}

FtpResult FtpClient::Connect(const QString& host, quint16 port, const QString& user, const QString& password, bool passive)
{
    return Outcome(ConnectAndLogIn(host, port, user, password, passive));
}

bool FtpClient::ConnectAndLogIn(const QString& typedHost, quint16 port, const QString& user, const QString& password, bool passive)
{
    // A job may hold an IPv6 address in the brackets it is written in beside a port.
    ServerAddressText plain;
    const QString host = ServerAddressText::Parse(typedHost, false, &plain) ? plain.Host : typedHost;
    Close();
    Failure = {};
    // Kept while connected, for masking server lines that echo it.
    PasswordMask.Set(password);
    QByteArray passwordBytes;
    const auto forgetPassword = qScopeGuard([&passwordBytes] { Wipe(passwordBytes); });
    Passive = passive;
    Tls.reset();
    if (Security == TlsMode::Off && TlsRequired)
        return Fail(FtpError::PlainConnectionRefused);
    EpsvRefused = EprtRefused = RestartPending = false;
    WorkingDirectory.clear();
    Away.clear();
    AwayResolved.clear();
    ServerFeatures = {};
    MlsdRefused = ListOptionRefused = false;

    QByteArray userBytes;
    if (host.contains(u'\r') || host.contains(u'\n') || !EncodeText(user, &userBytes) || !EncodeText(password, &passwordBytes))
        return Fail(FtpError::InvalidArgument);

    QList<SocketAddress> addresses;
    switch (HostResolver::Resolve(host, port, Deadline::AfterMilliseconds(Limits.ConnectMilliseconds), Cancel, &addresses)) {
    case HostResolver::Status::Ok:
        break;
    case HostResolver::Status::NotFound:
        return Fail(FtpError::NameNotResolved);
    case HostResolver::Status::TimedOut:
        return Fail(FtpError::TimedOut);
    case HostResolver::Status::Cancelled:
        return Fail(FtpError::Cancelled);
    }

    TcpSocket::Status status = TcpSocket::Status::Failed;
    for (const SocketAddress& address : std::as_const(addresses)) {
        status = Control.Connect(address, Deadline::AfterMilliseconds(Limits.ConnectMilliseconds));
        if (status == TcpSocket::Status::Ok || status == TcpSocket::Status::Cancelled)
            break;
    }
    if (status != TcpSocket::Status::Ok)
        return FailSocket(Control, status, FtpError::ConnectionRefused);
    Server = Control.PeerAddress();
    if (Security != TlsMode::Off) {
        Tls = std::make_unique<TlsContext>(host, PinnedFingerprint);
        if (Security == TlsMode::Implicit && !StartTls(Control))
            return false;
    }

    FtpReply greeting;
    if (!ReadFinalReply(&greeting, Deadline::AfterMilliseconds(Limits.ReplyMilliseconds)))
        return false;
    if (!greeting.IsPositive()) {
        Fail(FtpError::ConnectionRefused, greeting.LastLine());
        Disconnect();
        return false;
    }
    if (Security == TlsMode::Explicit && !RequestTls())
        return false;
    if (!LogIn(userBytes, passwordBytes) || (Tls && !ProtectData()))
        return false;
    ReadFeatures();
    FtpReply binary;
    if (!Control.IsOpen() || !Exchange("TYPE I", &binary))
        return false;
    if (!binary.IsPositive()) {
        Fail(FtpError::CommandRefused, binary.LastLine());
        Disconnect();
        return false;
    }
    Connected = true;
    return true;
}

bool FtpClient::StartTls(TcpSocket& socket)
{
    if (!Tls->IsValid()) {
        Fail(FtpError::TlsFailed);
        Disconnect();
        return false;
    }
    const bool control = &socket == &Control;
    // Tickets that came since the last reply replace the session to resume.
    if (!control)
        Control.ReadArrivedTlsRecords();
    const TcpSocket::Status status = socket.StartTls(*Tls, control, Deadline::AfterMilliseconds(Limits.ConnectMilliseconds));
    if (status == TcpSocket::Status::Ok)
        return true;
    FailSocket(socket, status, FtpError::TlsFailed);
    Disconnect();
    return false;
}

// A server that will not speak TLS ends the connect: nothing, the login
// least of all, goes out in clear text instead.
bool FtpClient::RequestTls()
{
    FtpReply reply;
    if (!Exchange("AUTH TLS", &reply))
        return false;
    if (reply.Code != 234) {
        Fail(FtpError::TlsRefused, reply.LastLine());
        Disconnect();
        return false;
    }
    // Bytes that came in clear text after the 234 would be read as
    // answers to what is later sent inside TLS.
    if (Replies.HasPending()) {
        Fail(FtpError::TlsFailed);
        Disconnect();
        return false;
    }
    return StartTls(Control);
}

// Data connections in TLS as well; a server that refuses keeps us off its files.
bool FtpClient::ProtectData()
{
    FtpReply reply;
    if (!Exchange("PBSZ 0", &reply))
        return false;
    if (reply.IsPositive() && !Exchange("PROT P", &reply))
        return false;
    if (reply.IsPositive())
        return true;
    Fail(FtpError::TlsRefused, reply.LastLine());
    Disconnect();
    return false;
}

bool FtpClient::LogIn(const QByteArray& user, const QByteArray& password)
{
    FtpReply reply;
    if (!Exchange("USER " + user, &reply))
        return false;
    if (reply.IsIntermediate() && reply.Code == 331) {
        QByteArray pass = "PASS " + password;
        const bool answered = Exchange(pass, &reply);
        Wipe(pass);
        if (!answered)
            return false;
    }
    if (reply.IsPositive())
        return true;
    Fail(FtpError::LoginRefused, reply.LastLine());
    Disconnect();
    return false;
}

void FtpClient::ReadFeatures()
{
    FtpReply features;
    if (!Exchange("FEAT", &features) || !features.IsPositive())
        return;
    ServerFeatures = FtpFeatures::FromReply(features.Lines);
    FtpReply ignored;
    if (ServerFeatures.Utf8 && IsUtf8(CodePage) && !Exchange("OPTS UTF8 ON", &ignored))
        return;
    // Ask for the facts a listing needs only when the server leaves one of them out.
    struct Fact {
        QByteArrayView Name;
        bool Needed;
    };
    constexpr Fact Wanted[] = {{"type", true}, {"size", true}, {"modify", true}, {"unique", false}, {"perm", false}};
    QByteArray facts;
    bool missing = false;
    for (const Fact& fact : Wanted) {
        if (!ServerFeatures.MlstFacts.contains(fact.Name))
            continue;
        facts += fact.Name.toByteArray() + ';';
        missing = missing || (fact.Needed && !ServerFeatures.MlstFactsEnabled.contains(fact.Name));
    }
    if (ServerFeatures.Mlst && missing && Exchange("OPTS MLST " + facts, &ignored) && ignored.IsPositive())
        ServerFeatures.MlstFactsEnabled = facts.chopped(1).split(';');
}

bool FtpClient::OpenDataConnection()
{
    return Passive ? OpenPassive() : OpenActive();
}

bool FtpClient::OpenPassive()
{
    FtpReply reply;
    quint16 port = 0;
    if (!EpsvRefused) {
        if (PassiveReplyPending) {
            // Its EPSV went out ahead, with the command before.
            PassiveReplyPending = false;
            if (!ReadReply(&reply))
                return false;
        } else if (!Exchange("EPSV", &reply)) {
            return false;
        }
        if (reply.Code == 229 && ParseExtendedPassivePort(reply.LastLine(), &port)) {
            SocketAddress address = Server;
            address.SetPort(port);
            PassiveReplyLine.clear();
            const TcpSocket::Status status = Data.BeginConnect(address);
            return status == TcpSocket::Status::Ok || FailSocket(Data, status, FtpError::NoPassiveConnection);
        }
        EpsvRefused = reply.Class() == 5;
    }
    if (Server.IsIpv6())
        return Fail(FtpError::NoPassiveConnection, reply.LastLine());
    if (!Exchange("PASV", &reply))
        return false;
    if (reply.Code != 227 || !ParsePassivePort(reply.LastLine(), &port))
        return Fail(FtpError::NoPassiveConnection, reply.LastLine());
    // The data connection goes to the server we talk to, whatever address
    // the reply names, so that no server can aim it at a third host.
    SocketAddress address = Server;
    address.SetPort(port);
    PassiveReplyLine = reply.LastLine();
    return DataConnected(Data.BeginConnect(address));
}

bool FtpClient::CompletePassive()
{
    return DataConnected(Data.CompleteConnect(Deadline::AfterMilliseconds(Limits.ConnectMilliseconds)));
}

bool FtpClient::DataConnected(TcpSocket::Status status)
{
    if (status == TcpSocket::Status::Ok)
        return true;
    FailSocket(Data, status, FtpError::NoPassiveConnection);
    // After PASV the reply names the address it gave, for whoever has to find out why.
    if (status != TcpSocket::Status::Cancelled && !PassiveReplyLine.isEmpty())
        Fail(FtpError::NoPassiveConnection, PassiveReplyLine);
    return false;
}

bool FtpClient::OpenActive()
{
    const SocketAddress local = Control.LocalAddress();
    if (const TcpSocket::Status status = Listener.Listen(local); status != TcpSocket::Status::Ok)
        return FailSocket(Listener, status, FtpError::NoActiveConnection);
    SocketAddress listening = Listener.LocalAddress();

    FtpReply reply;
    if (!EprtRefused) {
        const QByteArray host = listening.HostText().toLatin1();
        const QByteArray port = QByteArray::number(listening.Port());
        const QByteArray family = listening.IsIpv6() ? "2" : "1";
        if (!Exchange("EPRT |" + family + '|' + host + '|' + port + '|', &reply))
            return false;
        if (reply.IsPositive())
            return true;
        EprtRefused = reply.Class() == 5;
        // A server that connected before it failed left that connection
        // waiting here; PORT gets a listener of its own.
        if (const TcpSocket::Status status = Listener.Listen(local); status != TcpSocket::Status::Ok)
            return FailSocket(Listener, status, FtpError::NoActiveConnection);
        listening = Listener.LocalAddress();
    }
    if (!listening.IsIpv6()) {
        QByteArray numbers = listening.HostText().toLatin1();
        numbers.replace('.', ',');
        const quint16 value = listening.Port();
        if (!Exchange("PORT " + numbers + ',' + QByteArray::number(value >> 8) + ',' + QByteArray::number(value & 0xFF), &reply))
            return false;
        if (reply.IsPositive())
            return true;
    }
    Listener.Close();
    return Fail(FtpError::NoActiveConnection, reply.LastLine());
}

bool FtpClient::StartTransfer(const QByteArray& commandLine, Transfer direction)
{
    DataEnded = false;
    if (!Connected)
        return Fail(FtpError::NotConnected);
    if (Direction != Transfer::None)
        CloseFile();
    if (!Connected)
        return Fail(FtpError::NotConnected);
    if (!OpenDataConnection()) {
        Data.Close();
        Listener.Close();
        return false;
    }
    FtpReply reply;
    RestartPending = false;
    // The command goes out while the passive connect is still on its way:
    // a round trip less per transfer.
    const Deadline deadline = Deadline::AfterMilliseconds(Limits.ReplyMilliseconds);
    if (!SendCommand(commandLine, deadline))
        return false;
    if (Passive && !CompletePassive()) {
        // The server has the command and waits for a connection that did not come.
        Disconnect();
        return false;
    }
    if (!ReadReply(&reply, deadline))
        return false;
    if (!reply.IsPreliminary() && !reply.IsPositive()) {
        Data.Close();
        Listener.Close();
        return Fail(FtpError::CommandRefused, reply.LastLine());
    }
    FinalReplyReceived = reply.IsPositive();
    if (!Passive) {
        const TcpSocket::Status status = Listener.Accept(&Data, Server, Deadline::AfterMilliseconds(Limits.ConnectMilliseconds));
        Listener.Close();
        if (status != TcpSocket::Status::Ok) {
            FailSocket(Listener, status, FtpError::NoActiveConnection);
            if (status == TcpSocket::Status::TimedOut)
                Fail(FtpError::NoActiveConnection);
            // The server still waits to connect or to report it; start afresh.
            Disconnect();
            return false;
        }
    }
    // The server waits for the handshake before it sends or takes a byte;
    // a failed one leaves it in a state we cannot know.
    if (Tls && !StartTls(Data))
        return false;
    Direction = direction;
    return true;
}

bool FtpClient::FinishTransfer()
{
    if (Direction == Transfer::Writing)
        Data.Finish(Deadline::AfterMilliseconds(Limits.ReplyMilliseconds));
    Data.Close();
    Direction = Transfer::None;
    if (FinalReplyReceived)
        return true;
    FtpReply reply;
    if (!ReadFinalReply(&reply, Deadline::AfterMilliseconds(Limits.ReplyMilliseconds)))
        return false;
    if (!reply.IsPositive())
        return Fail(FtpError::TransferBroken, reply.LastLine());
    return true;
}

void FtpClient::AbortTransfer()
{
    Data.Close();
    Direction = Transfer::None;
    if (FinalReplyReceived)
        return;
    // ABOR is answered once or twice depending on how far the transfer got;
    // the reply to PWD (257, which ABOR never gives) marks the end of them.
    const Deadline deadline = Deadline::AfterMilliseconds(Limits.ReplyMilliseconds);
    if (!SendCommand("ABOR", deadline) || !SendCommand("PWD", deadline))
        return;
    for (int replies = 0; replies < 4; ++replies) {
        FtpReply reply;
        if (!ReadReply(&reply, deadline))
            return;
        if (reply.Code == 257)
            return;
    }
    Fail(FtpError::BadReply);
    Disconnect();
}

FtpResult FtpClient::ReadFile(char* buffer, qint64 capacity, qint64* received)
{
    const qint64 count = ReadFileBefore(buffer, capacity, Deadline::AfterMilliseconds(Limits.TransferMilliseconds));
    *received = std::max<qint64>(count, 0);
    return Outcome(count >= 0);
}

qint64 FtpClient::ReadFileBefore(char* buffer, qint64 capacity, const Deadline& deadline)
{
    if (Direction != Transfer::Reading) {
        if (DataEnded)
            return 0;
        Fail(FtpError::NotConnected);
        return -1;
    }
    qint64 received = 0;
    const int idle = Limits.TransferMilliseconds;
    const TcpSocket::Status status = Data.Receive(buffer, capacity, &received,
        deadline.RemainingMilliseconds() < idle ? deadline : Deadline::AfterMilliseconds(idle));
    if (status == TcpSocket::Status::Ok)
        return received;
    if (status == TcpSocket::Status::Closed) {
        DataEnded = true;
        return FinishTransfer() ? 0 : -1;
    }
    FailSocket(Data, status, FtpError::TransferBroken);
    if (status == TcpSocket::Status::TimedOut || status == TcpSocket::Status::Cancelled) {
        // A stalled server may never answer on the control connection either.
        Disconnect();
        return -1;
    }
    const FtpResult broken = Failure;
    if (FinishTransfer())
        Failure = broken;
    return -1;
}

FtpResult FtpClient::WriteFile(const char* data, qint64 size)
{
    if (Direction != Transfer::Writing)
        return Outcome(Fail(FtpError::NotConnected));
    const TcpSocket::Status status = Data.Send(QByteArrayView(data, size), Deadline::AfterMilliseconds(Limits.TransferMilliseconds));
    if (status == TcpSocket::Status::Ok)
        return {};
    FailSocket(Data, status, FtpError::TransferBroken);
    if (status == TcpSocket::Status::TimedOut || status == TcpSocket::Status::Cancelled)
        Disconnect();
    return Failure;
}

FtpResult FtpClient::CloseFile()
{
    switch (Direction) {
    case Transfer::None:
        return Outcome(Failure.Error == FtpError::None || DataEnded);
    case Transfer::Reading:
        AbortTransfer();
        return {};
    case Transfer::Writing:
        break;
    }
    // Closing our end tells the server the file is complete; only its reply
    // says whether it was stored.
    return Outcome(FinishTransfer());
}

FtpResult FtpClient::Command(const QString& command)
{
    if (!Connected)
        return Outcome(Fail(FtpError::NotConnected));
    QByteArray line;
    if (!EncodeText(command, &line))
        return Failure;
    // The server's restart offset is 0 unless a restart is pending, so
    // "REST 0" needs no round trip.
    if (IsRestartAtZero(command) && !RestartPending)
        return {};
    // Nothing tells whether the command names a path, so it goes out from the login folder.
    FtpReply reply;
    if (!ReturnToLoginFolder() || !Exchange(line, &reply))
        return Failure;
    if (!reply.IsPositive() && !reply.IsIntermediate())
        return Outcome(Fail(FtpError::CommandRefused, reply.LastLine()));
    if (command.startsWith(QLatin1String("REST "), Qt::CaseInsensitive))
        RestartPending = !IsRestartAtZero(command);
    return {};
}

FtpResult FtpClient::CommandWithData(const QString& command)
{
    QByteArray line;
    return EncodeText(command, &line) ? CommandWithData(line) : Failure;
}

FtpResult FtpClient::CommandWithData(const QByteArray& command)
{
    return Outcome(CheckSendable(command) && ReturnToLoginFolder() && StartTransfer(command, Transfer::Reading));
}

FtpResult FtpClient::OpenFileForReading(const QString& path)
{
    QByteArray pathBytes;
    return EncodeText(path, &pathBytes) ? OpenFileForReading(pathBytes) : Failure;
}

FtpResult FtpClient::OpenFileForReading(const QByteArray& path)
{
    return Outcome(CheckSendable(path) && ReadyFor(path) && StartTransfer("RETR " + path, Transfer::Reading));
}

FtpResult FtpClient::OpenFileForWriting(const QString& path)
{
    QByteArray pathBytes;
    return EncodeText(path, &pathBytes) ? OpenFileForWriting(pathBytes) : Failure;
}

FtpResult FtpClient::OpenFileForWriting(const QByteArray& path)
{
    return Outcome(CheckSendable(path) && ReadyFor(path) && StartTransfer("STOR " + path, Transfer::Writing));
}

FtpResult FtpClient::CreateDirectory(const QString& path)
{
    QByteArray pathBytes;
    return EncodeText(path, &pathBytes) ? CreateDirectory(pathBytes) : Failure;
}

FtpResult FtpClient::CreateDirectory(const QByteArray& path)
{
    if (!Connected)
        return Outcome(Fail(FtpError::NotConnected));
    FtpReply reply;
    if (!CheckSendable(path) || !ReadyFor(path) || !Exchange("MKD " + path, &reply))
        return Failure;
    return Outcome(reply.IsPositive() || Fail(FtpError::CommandRefused, reply.LastLine()));
}

FtpResult FtpClient::FindFiles(const QString& path, QList<FtpFindRecord>* records)
{
    records->clear();
    QByteArray pathBytes;
    return EncodeText(path, &pathBytes) ? FindFiles(pathBytes, records) : Failure;
}

FtpResult FtpClient::FindFiles(const QByteArray& pathBytes, QList<FtpFindRecord>* records)
{
    records->clear();
    if (!CheckSendable(pathBytes))
        return Failure;
    if (!ListFolder(pathBytes, records)) {
        // A path the server will not list as a folder may name a file.
        return Outcome(Connected && Failure.Error == FtpError::CommandRefused && FindInParent(pathBytes, records));
    }
    return Outcome(ResolveLinks(pathBytes, records));
}
