// How FtpClient moves a file, or a command's data, over a data connection:
// one transfer at a time, opened, read or written, and closed.
#include "ftp/FtpClient.h"

FtpResult FtpClient::CommandWithData(const QString& command)
{
    return WithBytes(command, [&](const QByteArray& bytes) { return CommandWithData(bytes); });
}

FtpResult FtpClient::CommandWithData(const QByteArray& command)
{
    // Nothing tells whether the command names a path, so it goes out from the login folder.
    return OpenTransfer(command, {}, FtpTransfer::Reading);
}

FtpResult FtpClient::OpenFileForReading(const QString& path)
{
    return WithBytes(path, [&](const QByteArray& bytes) { return OpenFileForReading(bytes); });
}

FtpResult FtpClient::OpenFileForReading(const QByteArray& path)
{
    return OpenTransfer("RETR " + path, path, FtpTransfer::Reading);
}

FtpResult FtpClient::OpenFileForWriting(const QString& path)
{
    return WithBytes(path, [&](const QByteArray& bytes) { return OpenFileForWriting(bytes); });
}

FtpResult FtpClient::OpenFileForWriting(const QByteArray& path)
{
    return OpenTransfer("STOR " + path, path, FtpTransfer::Writing);
}

FtpResult FtpClient::OpenTransfer(const QByteArray& commandLine, const QByteArray& path, FtpTransfer direction)
{
    FtpResult opened = Sendable(commandLine);
    if (opened)
        opened = ReadyFor(path);
    if (!opened) {
        State.TransferEnd = opened;
        return opened;
    }
    return StartTransfer(commandLine, direction);
}

bool FtpClient::MaySendEpsvAhead() const
{
    return State.LoggedIn && State.Passive && !State.DataFallbacks.EpsvRefused && !Control.HasReplyAhead()
        && State.Direction == FtpTransfer::None;
}

FtpResult FtpClient::SendWithEpsvAhead(const QByteArray& line, const Deadline& deadline)
{
    if (!MaySendEpsvAhead())
        return Control.Send({line}, deadline);
    if (const FtpResult sent = Control.Send({line, "EPSV"}, deadline); !sent)
        return sent;
    Control.ExpectReplyAhead();
    return {};
}

FtpResult FtpClient::StartTransfer(const QByteArray& commandLine, FtpTransfer direction)
{
    State.DataEnded = false;
    State.TransferEnd = ConnectTransfer(commandLine, direction);
    return State.TransferEnd;
}

FtpResult FtpClient::ConnectTransfer(const QByteArray& commandLine, FtpTransfer direction)
{
    if (!State.LoggedIn)
        return NotConnected();
    if (State.Direction != FtpTransfer::None)
        CloseFile();
    if (!State.LoggedIn)
        return NotConnected();
    if (const FtpResult opened = Data.Open(State.Passive, State.Server, State.DataFallbacks); !opened) {
        Data.Close();
        return opened;
    }
    State.RestartPending = false;
    // The command goes out while the passive connect is still on its way:
    // a round trip less per transfer.
    const Deadline deadline = Control.ReplyDeadline();
    if (const FtpResult sent = Control.Send({commandLine}, deadline); !sent)
        return sent;
    if (State.Passive) {
        // The server has the command and waits for a connection that did not come.
        if (const FtpResult connected = Data.CompleteConnect(); !connected)
            return Control.End(connected);
    }
    FtpReply reply;
    if (const FtpResult answered = Control.Read(&reply, deadline); !answered)
        return answered;
    if (!reply.IsPreliminary() && !reply.IsPositive()) {
        Data.Close();
        return Control.Failure(FtpError::CommandRefused, reply.LastLine());
    }
    State.FinalReplyReceived = reply.IsPositive();
    if (!State.Passive) {
        // The server still waits to connect or to report it; start afresh.
        if (const FtpResult accepted = Data.Accept(State.Server); !accepted)
            return Control.End(accepted);
    }
    // A failed handshake leaves the server in a state we cannot know.
    if (State.Tls) {
        if (const FtpResult secured = Data.StartTls(*State.Tls); !secured)
            return Control.End(secured);
    }
    State.Direction = direction;
    return {};
}

FtpResult FtpClient::FinishTransfer()
{
    if (State.Direction == FtpTransfer::Writing)
        Data.Finish(Control.ReplyDeadline());
    Data.Close();
    State.Direction = FtpTransfer::None;
    if (State.FinalReplyReceived)
        return {};
    FtpReply reply;
    if (const FtpResult answered = Control.ReadFinal(&reply, Control.ReplyDeadline()); !answered)
        return answered;
    if (!reply.IsPositive())
        return Control.Failure(FtpError::TransferBroken, reply.LastLine());
    return {};
}

void FtpClient::AbortTransfer()
{
    Data.Close();
    State.Direction = FtpTransfer::None;
    if (State.FinalReplyReceived)
        return;
    // ABOR is answered once or twice depending on how far the transfer got;
    // the reply to PWD (257, which ABOR never gives) marks the end of them.
    const Deadline deadline = Control.ReplyDeadline();
    if (!Control.Send({"ABOR"}, deadline) || !Control.Send({"PWD"}, deadline))
        return;
    for (int replies = 0; replies < 4; ++replies) {
        FtpReply reply;
        if (!Control.Read(&reply, deadline))
            return;
        if (reply.Code == 257)
            return;
    }
    Control.End(Control.Failure(FtpError::BadReply));
}

FtpResult FtpClient::ReadFile(char* buffer, qint64 capacity, qint64* received)
{
    return ReadFileBefore(buffer, capacity, Deadline::AfterMilliseconds(Settings.Limits.TransferMilliseconds), received);
}

FtpResult FtpClient::ReadFileBefore(char* buffer, qint64 capacity, const Deadline& deadline, qint64* received)
{
    *received = 0;
    if (State.Direction != FtpTransfer::Reading)
        return State.DataEnded ? FtpResult() : NotConnected();
    const int idle = Settings.Limits.TransferMilliseconds;
    const TcpSocket::Status status = Data.Receive(buffer, capacity, received,
        deadline.RemainingMilliseconds() < idle ? deadline : Deadline::AfterMilliseconds(idle));
    if (status == TcpSocket::Status::Ok)
        return {};
    *received = 0;
    if (status == TcpSocket::Status::Closed) {
        State.DataEnded = true;
        return FinishTransfer();
    }
    const FtpResult broken = Data.Failure(status, FtpError::TransferBroken);
    // A stalled server may never answer on the control connection either.
    if (status == TcpSocket::Status::TimedOut || status == TcpSocket::Status::Cancelled)
        State.TransferEnd = Control.End(broken);
    else if (const FtpResult finished = FinishTransfer(); !finished)
        State.TransferEnd = finished;
    else
        State.TransferEnd = broken;
    return State.TransferEnd;
}

FtpResult FtpClient::WriteFile(const char* data, qint64 size)
{
    if (State.Direction != FtpTransfer::Writing)
        return NotConnected();
    const TcpSocket::Status status = Data.Send(QByteArrayView(data, size), Deadline::AfterMilliseconds(Settings.Limits.TransferMilliseconds));
    if (status == TcpSocket::Status::Ok)
        return {};
    State.TransferEnd = Data.Failure(status, FtpError::TransferBroken);
    if (status == TcpSocket::Status::TimedOut || status == TcpSocket::Status::Cancelled)
        Disconnect();
    return State.TransferEnd;
}

FtpResult FtpClient::CloseFile()
{
    switch (State.Direction) {
    case FtpTransfer::None:
        return State.DataEnded ? FtpResult() : State.TransferEnd;
    case FtpTransfer::Reading:
        AbortTransfer();
        return {};
    case FtpTransfer::Writing:
        break;
    }
    // Closing our end tells the server the file is complete; only its reply
    // says whether it was stored.
    State.TransferEnd = FinishTransfer();
    return State.TransferEnd;
}
