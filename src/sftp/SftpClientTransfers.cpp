/*
 * Moves file contents between the server and a local device in pieces of up to TransferBufferSize.
 * ReadFile and WriteFile both open a handle, place it at the offset and loop, and they close the
 * handle even when the loop failed. The first failure is the one reported, and the byte count
 * comes back along with it. WriteFile passes each piece to Send, which returns only when the
 * server has acknowledged all of it or the call failed.
 */
#include "sftp/SftpClient.h"

#include "sftp/SshSession.h"

#include <libssh2_sftp.h>

#include <QIODevice>

namespace {

// libssh2 keeps up to four times the buffer in read requests in flight, and
// sends a write buffer as that many requests at once: this size keeps a
// loopback or a long link busy.
constexpr qint64 TransferBufferSize = 4 * 1024 * 1024;

} // namespace

SftpResult<qint64> SftpClient::ReadFile(const QByteArray& path, qint64 offset, QIODevice& sink, qint64 length)
{
    const Settle settle {*this};
    if (const SftpOutcome ready = Ready(path); !ready.IsOk())
        return {ready, 0};
    if (offset < 0)
        return {SftpOutcome::Failure(SftpOutcomeKind::InvalidArgument), 0};
    const SftpResult<LIBSSH2_SFTP_HANDLE*> opened = Open(path, LIBSSH2_FXF_READ, 0, LIBSSH2_SFTP_OPENFILE);
    if (!opened.IsOk())
        return {opened.Outcome, 0};
    // Only moves libssh2's local position; nothing is sent. An offset past the end shows up at the
    // first read, which returns 0 and ends the call with success and a count of 0.
    libssh2_sftp_seek64(opened.Value, quint64(offset));

    QByteArray buffer(TransferBufferSize, Qt::Uninitialized);
    qint64 total = 0;
    SftpOutcome outcome;
    while (length < 0 || total < length) {
        // With a length of 10 MiB and full reads, the pieces are 4, 4 and 2 MiB. A read may return
        // less, so the loop goes by total, not by a number of pieces.
        const qint64 wanted = length < 0 ? buffer.size() : qMin(qint64(buffer.size()), length - total);
        const SshSession::Step step
            = Session->Run([&] { return int(libssh2_sftp_read(opened.Value, buffer.data(), size_t(wanted))); });
        if (!step.Outcome.IsOk()) {
            outcome = step.Outcome;
            break;
        }
        // End of the file. Fewer bytes than length is still a success, so a caller needing all of
        // them must compare the count.
        if (step.Code == 0)
            break;
        if (step.Code < 0) {
            outcome = Failure(step.Code);
            break;
        }
        // A short write counts as a failure, since going on would leave a gap in the sink.
        if (sink.write(buffer.constData(), step.Code) != step.Code) {
            outcome = SftpOutcome::Failure(SftpOutcomeKind::LocalFailed, sink.errorString());
            break;
        }
        total += step.Code;
    }
    const SftpOutcome closed = CloseHandle(opened.Value);
    if (outcome.IsOk())
        outcome = closed;
    // On failure total still tells how much the sink took in whole pieces.
    return {outcome, total};
}

SftpOutcome SftpClient::Send(LIBSSH2_SFTP_HANDLE* handle, const char* data, qint64 size)
{
    // libssh2 answers with what the server has acknowledged so far; the rest
    // is offered again until all of it is.
    qint64 sent = 0;
    while (sent < size) {
        // If 1 of 4 MiB is acknowledged, the next round offers the other 3 from data + 1 MiB. Part
        // of that may already be on its way, so the bytes must not change until Send returns;
        // WriteFile refills its buffer only after that.
        const SshSession::Step step
            = Session->Run([&] { return int(libssh2_sftp_write(handle, data + sent, size_t(size - sent))); });
        if (!step.Outcome.IsOk())
            return step.Outcome;
        if (step.Code < 0)
            return Failure(step.Code);
        sent += step.Code;
    }
    return SftpOutcome::Success();
}

SftpResult<qint64> SftpClient::WriteFile(const QByteArray& path, qint64 offset, QIODevice& source)
{
    const Settle settle {*this};
    if (const SftpOutcome ready = Ready(path); !ready.IsOk())
        return {ready, 0};
    if (offset < 0)
        return {SftpOutcome::Failure(SftpOutcomeKind::InvalidArgument), 0};
    // Continuing leaves out CREAT, so a missing file fails instead of starting with a hole, and
    // TRUNC, which would drop the bytes to be kept.
    const unsigned long flags = offset == 0 ? LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC : LIBSSH2_FXF_WRITE;
    // Mode 0644; it matters only when the open creates the file.
    const long mode = LIBSSH2_SFTP_S_IRUSR | LIBSSH2_SFTP_S_IWUSR | LIBSSH2_SFTP_S_IRGRP | LIBSSH2_SFTP_S_IROTH;
    const SftpResult<LIBSSH2_SFTP_HANDLE*> opened = Open(path, flags, mode, LIBSSH2_SFTP_OPENFILE);
    if (!opened.IsOk())
        return {opened.Outcome, 0};

    SftpOutcome outcome;
    if (offset > 0) {
        // Continuing needs the first offset bytes there; a longer file is cut back to them.
        LIBSSH2_SFTP_ATTRIBUTES attributes {};
        // Asks through the handle, so the size belongs to the very file being written. With an
        // offset of 100, a size of 80 is refused, 100 goes straight on and 150 is cut to 100. The
        // last argument chooses reading (0) or setting (1).
        SshSession::Step step = Session->Run([&] { return libssh2_sftp_fstat_ex(opened.Value, &attributes, 0); });
        if (!step.Outcome.IsOk())
            outcome = step.Outcome;
        else if (step.Code != 0)
            outcome = Failure(step.Code);
        else if (!(attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) || qint64(attributes.filesize) < offset)
            outcome = SftpOutcome::Failure(SftpOutcomeKind::Refused,
                QStringLiteral("remote file is shorter than %1 bytes").arg(offset));
        else if (qint64(attributes.filesize) > offset) {
            LIBSSH2_SFTP_ATTRIBUTES cut {};
            // Only the size is flagged, so the cut leaves times and permissions out of the
            // request.
            cut.flags = LIBSSH2_SFTP_ATTR_SIZE;
            cut.filesize = quint64(offset);
            step = Session->Run([&] { return libssh2_sftp_fstat_ex(opened.Value, &cut, 1); });
            if (!step.Outcome.IsOk())
                outcome = step.Outcome;
            else if (step.Code != 0)
                outcome = Failure(step.Code);
        }
        libssh2_sftp_seek64(opened.Value, quint64(offset));
    }

    QByteArray buffer(TransferBufferSize, Qt::Uninitialized);
    qint64 total = 0;
    // If the preparation above failed, the loop never starts and no source byte is read.
    while (outcome.IsOk()) {
        const qint64 count = source.read(buffer.data(), buffer.size());
        if (count < 0) {
            outcome = SftpOutcome::Failure(SftpOutcomeKind::LocalFailed, source.errorString());
            break;
        }
        if (count == 0)
            break;
        outcome = Send(opened.Value, buffer.constData(), count);
        // Counts whole acknowledged pieces; of a piece that failed, some bytes may have reached
        // the file without being counted.
        if (outcome.IsOk())
            total += count;
    }
    // The server's answer to the close is the last word on whether the file is stored.
    const SftpOutcome closed = CloseHandle(opened.Value);
    if (outcome.IsOk())
        outcome = closed;
    return {outcome, total};
}
