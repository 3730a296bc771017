/*
 * Moves file contents between the server and local devices, whole or piece by piece. ReadFile and
 * WriteFile are loops over the piecewise calls: open, Read or Write, then CloseFile. One open file
 * is held in File, with Writing as its direction. Pending serves both ways: for a read it holds
 * bytes fetched ahead, with PendingTaken as the position in it, and for a write the bytes not yet
 * sent. A write must therefore end with CloseFile, which sends the rest.
 */
#include "sftp/SftpClient.h"

#include "sftp/SshSession.h"

#include <libssh2_sftp.h>

#include <QIODevice>

#include <cstring>
#include <utility>

namespace {

// libssh2 keeps up to four times the buffer in read requests in flight, and
// sends a write buffer as that many requests at once: this size keeps a
// loopback or a long link busy.
constexpr qint64 TransferBufferSize = 4 * 1024 * 1024;

} // namespace

SftpOutcome SftpClient::OpenForReading(const QByteArray& path, qint64 offset)
{
    const Settle settle {*this};
    if (const SftpOutcome ready = ReadyForFile(path, offset); !ready.IsOk())
        return ready;
    const SftpResult<LIBSSH2_SFTP_HANDLE*> opened = Open(path, LIBSSH2_FXF_READ, 0, LIBSSH2_SFTP_OPENFILE);
    if (!opened.IsOk())
        return opened.Outcome;
    // The seek only sets the position in the local handle and asks the server nothing. An offset
    // past the end is thus no error here; the first Read simply returns 0.
    libssh2_sftp_seek64(opened.Value, quint64(offset));
    File = opened.Value;
    Writing = false;
    return SftpOutcome::Success();
}

// Continuing needs the first offset bytes there; a longer file is cut back to them.
SftpOutcome SftpClient::CutTo(LIBSSH2_SFTP_HANDLE* handle, qint64 offset)
{
    LIBSSH2_SFTP_ATTRIBUTES attributes {};
    // The last argument chooses the direction: 0 reads the attributes, 1 further down sets them.
    SshSession::Step step = Session->Run([&] { return libssh2_sftp_fstat_ex(handle, &attributes, 0); });
    if (!step.Outcome.IsOk())
        return step.Outcome;
    if (step.Code != 0)
        return Failure(step.Code);
    // With offset 1000, a file of 800 bytes is refused, since writing on would leave a gap; 1000
    // passes as it is and 1500 is cut to 1000. A size the server does not report cannot be checked
    // and is refused too.
    if (!(attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) || qint64(attributes.filesize) < offset)
        return SftpOutcome::Failure(SftpOutcomeKind::Refused, QStringLiteral("remote file is shorter than %1 bytes").arg(offset));
    if (qint64(attributes.filesize) > offset) {
        LIBSSH2_SFTP_ATTRIBUTES cut {};
        cut.flags = LIBSSH2_SFTP_ATTR_SIZE;
        cut.filesize = quint64(offset);
        step = Session->Run([&] { return libssh2_sftp_fstat_ex(handle, &cut, 1); });
        if (!step.Outcome.IsOk())
            return step.Outcome;
        if (step.Code != 0)
            return Failure(step.Code);
    }
    libssh2_sftp_seek64(handle, quint64(offset));
    return SftpOutcome::Success();
}

SftpOutcome SftpClient::OpenForWriting(const QByteArray& path, qint64 offset)
{
    const Settle settle {*this};
    if (const SftpOutcome ready = ReadyForFile(path, offset); !ready.IsOk())
        return ready;
    // Continuing leaves out CREAT, so a file that is missing fails to open instead of being made
    // anew, and TRUNC, which would delete the bytes to be kept.
    const unsigned long flags = offset == 0 ? LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC : LIBSSH2_FXF_WRITE;
    const long mode = LIBSSH2_SFTP_S_IRUSR | LIBSSH2_SFTP_S_IWUSR | LIBSSH2_SFTP_S_IRGRP | LIBSSH2_SFTP_S_IROTH;
    const SftpResult<LIBSSH2_SFTP_HANDLE*> opened = Open(path, flags, mode, LIBSSH2_SFTP_OPENFILE);
    if (!opened.IsOk())
        return opened.Outcome;
    if (offset > 0) {
        if (const SftpOutcome cut = CutTo(opened.Value, offset); !cut.IsOk()) {
            // File is not set yet, so nothing else would close this handle. The result of the
            // close is ignored, as the failed cut is the cause to report.
            CloseHandle(opened.Value);
            return cut;
        }
    }
    File = opened.Value;
    Writing = true;
    return SftpOutcome::Success();
}

SftpResult<qint64> SftpClient::ReadFromServer(char* buffer, qint64 capacity)
{
    const SshSession::Step step = Session->Run([&] { return int(libssh2_sftp_read(File, buffer, size_t(capacity))); });
    if (!step.Outcome.IsOk())
        return {step.Outcome, 0};
    if (step.Code < 0)
        return {Failure(step.Code), 0};
    // The count may be below capacity before the end of the file; only 0 means the end.
    return {SftpOutcome::Success(), step.Code};
}

SftpResult<qint64> SftpClient::Read(char* buffer, qint64 capacity)
{
    const Settle settle {*this};
    if (!IsConnected() || !File || Writing)
        return {SftpOutcome::Failure(SftpOutcomeKind::NotConnected), 0};
    // A large buffer is filled directly, without a copy, but only when Pending is empty: bytes
    // read ahead come first in the file and must go out first.
    if (Pending.isEmpty() && capacity >= TransferBufferSize)
        return ReadFromServer(buffer, capacity);
    // Large reads keep many requests in flight, whatever the caller's buffer.
    if (Pending.isEmpty()) {
        Pending.resize(TransferBufferSize);
        const SftpResult<qint64> read = ReadFromServer(Pending.data(), Pending.size());
        // A failure or the end of the file has the value 0 and so empties Pending; at the end, the
        // copy below then returns a count of 0.
        Pending.truncate(read.Value);
        PendingTaken = 0;
        if (!read.IsOk())
            return read;
    }
    // With 100 bytes pending and a capacity of 64, the calls return 64 and then 36. A short count
    // is therefore not the end of the file.
    const qint64 count = qMin(capacity, qint64(Pending.size()) - PendingTaken);
    memcpy(buffer, Pending.constData() + PendingTaken, size_t(count));
    PendingTaken += count;
    if (PendingTaken == Pending.size())
        Pending.clear();
    return {SftpOutcome::Success(), count};
}

SftpOutcome SftpClient::Write(const char* data, qint64 size)
{
    const Settle settle {*this};
    if (!IsConnected() || !File || !Writing)
        return SftpOutcome::Failure(SftpOutcomeKind::NotConnected);
    // Small writes are gathered, so that each send keeps many requests in flight.
    Pending.append(data, size);
    // Ok here only means that the bytes were copied into Pending. After 3 MiB nothing is sent; 2
    // MiB more make 5 MiB, and all of it goes out. An error may thus show up only in a later Write
    // or in CloseFile.
    if (Pending.size() < TransferBufferSize)
        return SftpOutcome::Success();
    return SendPending();
}

SftpOutcome SftpClient::SendPending()
{
    // libssh2 answers with what the server has acknowledged so far; the rest
    // is offered again until all of it is.
    qint64 sent = 0;
    while (sent < Pending.size()) {
        const SshSession::Step step = Session->Run(
            [&] { return int(libssh2_sftp_write(File, Pending.constData() + sent, size_t(Pending.size() - sent))); });
        if (!step.Outcome.IsOk())
            return step.Outcome;
        if (step.Code < 0)
            return Failure(step.Code);
        // If 1000000 of 4194304 bytes are acknowledged, the next turn offers the remaining 3194304
        // from that point. Pending must not change until the loop ends.
        sent += step.Code;
    }
    Pending.clear();
    return SftpOutcome::Success();
}

SftpOutcome SftpClient::CloseFile()
{
    const Settle settle {*this};
    // Also the case after a broken session, where Settle has already closed the file. Ok then says
    // nothing about the transfer, so callers keep their own earlier failure.
    if (!File)
        return SftpOutcome::Success();
    SftpOutcome outcome;
    if (Writing && !Pending.isEmpty() && Session->IsOpen())
        outcome = SendPending();
    // File is cleared before the close, so that the Close which Settle may run at the end does not
    // close the same handle again.
    LIBSSH2_SFTP_HANDLE* handle = std::exchange(File, nullptr);
    Pending.clear();
    // For a write, the server's answer to the close is the last word on whether the file is stored.
    const SftpOutcome closed = CloseHandle(handle);
    return outcome.IsOk() ? closed : outcome;
}

SftpResult<qint64> SftpClient::ReadFile(const QByteArray& path, qint64 offset, QIODevice& sink, qint64 length)
{
    if (const SftpOutcome opened = OpenForReading(path, offset); !opened.IsOk())
        return {opened, 0};
    QByteArray buffer(TransferBufferSize, Qt::Uninitialized);
    qint64 total = 0;
    SftpOutcome outcome;
    while (length < 0 || total < length) {
        // A last piece below the buffer size passes through Pending, which may fetch bytes beyond
        // length; CloseFile drops them.
        const qint64 wanted = length < 0 ? buffer.size() : qMin(qint64(buffer.size()), length - total);
        const SftpResult<qint64> read = Read(buffer.data(), wanted);
        if (!read.IsOk()) {
            outcome = read.Outcome;
            break;
        }
        if (read.Value == 0)
            break;
        // A short write to the sink counts as a failure, and total leaves that piece out.
        if (sink.write(buffer.constData(), read.Value) != read.Value) {
            outcome = SftpOutcome::Failure(SftpOutcomeKind::LocalFailed, sink.errorString());
            break;
        }
        total += read.Value;
    }
    const SftpOutcome closed = CloseFile();
    // The first failure is reported, not one that closing adds after it.
    return {outcome.IsOk() ? closed : outcome, total};
}

SftpResult<qint64> SftpClient::WriteFile(const QByteArray& path, qint64 offset, QIODevice& source)
{
    if (const SftpOutcome opened = OpenForWriting(path, offset); !opened.IsOk())
        return {opened, 0};
    QByteArray buffer(TransferBufferSize, Qt::Uninitialized);
    qint64 total = 0;
    SftpOutcome outcome;
    while (outcome.IsOk()) {
        // An empty source at offset 0 still leaves an empty file on the server, because opening
        // has created it.
        const qint64 count = source.read(buffer.data(), buffer.size());
        if (count < 0) {
            outcome = SftpOutcome::Failure(SftpOutcomeKind::LocalFailed, source.errorString());
            break;
        }
        if (count == 0)
            break;
        outcome = Write(buffer.constData(), count);
        if (outcome.IsOk())
            total += count;
    }
    // Needed on success too: the last piece below 4 MiB is still in Pending and is sent only here.
    // Only an Ok outcome confirms that total bytes were stored.
    const SftpOutcome closed = CloseFile();
    return {outcome.IsOk() ? closed : outcome, total};
}
